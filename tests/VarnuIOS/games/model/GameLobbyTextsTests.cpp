// The games tab's rules without views: the lobby chat's room, the pending game, table rows, the
// quick-create amount and the leaderboard's pairs and values.
#include <gtest/gtest.h>

#include "VarnuIOS/games/model/GameLobbyTexts.h"

namespace game_lobby_texts_tests {

using namespace varnu;
using K = PortalGameKind;

// Checks functions that turn plain values into texts, room keys, screens and amounts. Each test
// starts from literals or a default-built snapshot or row, sets the few fields a rule reads and
// compares the exact result. Names are matched exactly, and unknown ones get a fallback rather
// than an error. Where a locale is passed, it is for the figures; the Chinese words around them
// stay the same.
TEST(GameLobbyTexts, LobbyChatFollowsTheLastCardGame) {
    EXPECT_EQ(lobbyChatKind("showhand"), K::showhand);
    EXPECT_EQ(lobbyChatKind("tenhalf"), K::tenhalf);
    // Horse is a real game kind, yet it falls back to the zhajinhua room just as an unknown or
    // empty name does.
    EXPECT_EQ(lobbyChatKind("horse"), K::zhajinhua);
    EXPECT_EQ(lobbyChatKind("texas"), K::zhajinhua);
    EXPECT_EQ(lobbyChatKind(""), K::zhajinhua);
    // The kind matters only when the first flag is true and the second false; other combinations
    // tested here share one closed key.
    EXPECT_EQ(lobbyChatRoomKey(true, false, K::showhand), "games-lobby-chat-showhand");
    EXPECT_EQ(lobbyChatRoomKey(true, true, K::showhand), "games-lobby-chat-closed");
    EXPECT_EQ(lobbyChatRoomKey(false, false, K::zhajinhua), "games-lobby-chat-closed");
}

TEST(GameLobbyTexts, PendingGames) {
    using S = PendingGame::Screen;
    EXPECT_EQ(pendingGame("texas"), (PendingGame{S::texas}));
    EXPECT_EQ(pendingGame("dice"), (PendingGame{S::dice}));
    EXPECT_EQ(pendingGame("scratch"), (PendingGame{S::scratch}));
    // Portal games share one screen and are told apart by the kind carried with it, while texas,
    // dice and scratch have screens of their own.
    EXPECT_EQ(pendingGame("lucky"), (PendingGame{S::portal, K::lucky}));
    EXPECT_EQ(pendingGame("showhand"), (PendingGame{S::portal, K::showhand}));
    EXPECT_EQ(pendingGame("shohand"), (PendingGame{S::none}));
    EXPECT_EQ(pendingGame(""), (PendingGame{S::none}));
}

TEST(GameLobbyTexts, TableRows) {
    EXPECT_EQ(tableActionTitle("join"), "报名");
    EXPECT_EQ(tableActionTitle("joined"), "进入");
    EXPECT_EQ(tableActionTitle("spectate"), "观战");
    EXPECT_EQ(tableActionTitle("JOIN"), "查看");
    EXPECT_EQ(tableActionTitle(""), "查看");
    PortalGameTable table;
    table.ante = 1000;
    table.players = 2;
    table.maxPlayers = 5;
    table.pot = 3500;
    EXPECT_EQ(tableFiguresLine(table, "zh_CN"), "底注 1,000 · 2/5 人 · 奖池 3,500");
    EXPECT_EQ(tableFiguresLine(table, "en_US"), "底注 1,000 · 2/5 人 · 奖池 3,500");
}

TEST(GameLobbyTexts, QuickCreateAmounts) {
    PortalGameSnapshot snapshot;  // limits 100 to 10000, step 100
    // The limits and the step bind zhajinhua and showhand: 150 lies in range but off the step of
    // 100, so it fails there and passes at tenhalf. The twenty-digit number does not fit 64 bits
    // and is refused even at tenhalf.
    struct Case {
        const char* text;
        K kind;
        bool valid;
    } cases[] = {
        {"100", K::zhajinhua, true},  {"2500", K::showhand, true},  {"10000", K::zhajinhua, true},
        {"+200", K::zhajinhua, true}, {"150", K::zhajinhua, false}, {"50", K::zhajinhua, false},
        {"10100", K::zhajinhua, false}, {"", K::zhajinhua, false},  {"1 00", K::zhajinhua, false},
        {"150", K::tenhalf, true},    {"99999999999999999999", K::tenhalf, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isQuickCreateAmountValid(c.kind, quickCreateAmount(c.text), snapshot), c.valid) << c.text;
    // The amount 151 is off a step of 100, so it passes only if the zero step is really replaced
    // by 1.
    snapshot.anteStep = 0;  // a step below 1 counts as 1
    EXPECT_TRUE(isQuickCreateAmountValid(K::zhajinhua, 151, snapshot));
    // Parsing keeps the sign and leaves range checks to the validity test. The whole text must be
    // a number, so "5a" gives 0, not 5.
    EXPECT_EQ(quickCreateAmount("-5"), -5);
    EXPECT_EQ(quickCreateAmount("5a"), 0);
}

TEST(GameLobbyTexts, ShowhandFigures) {
    PortalGameSnapshot snapshot;
    snapshot.showhandConfirmed = 2;
    snapshot.showhandRequired = 3;
    snapshot.showhandTarget = 12000;
    EXPECT_EQ(showhandConfirmationText(snapshot, "en_US"), "梭哈确认 2/3 · 目标 12,000");
}

TEST(GameLobbyTexts, LeaderboardPairsAndValues) {
    PortalLeaderboardSnapshot boards;
    boards.zhajinhua.today.label = "zjh";
    boards.tenhalf.today.label = "th";
    boards.lucky.today.label = "lk";
    // Showhand is shown the zhajinhua boards, and horse below gets an empty pair.
    EXPECT_EQ(leaderboardPair(K::showhand, boards).today.label, "zjh");
    EXPECT_EQ(leaderboardPair(K::tenhalf, boards).today.label, "th");
    EXPECT_EQ(leaderboardPair(K::lucky, boards).today.label, "lk");
    EXPECT_EQ(leaderboardPair(K::horse, boards), PortalLeaderboardPair{});

    // One row is reused and its fields pile up, so later lines also show which values a kind
    // ignores. Zero is written with a plus sign.
    PortalLeaderboardRow row;
    row.games = 12;
    EXPECT_EQ(leaderboardRowValue(K::zhajinhua, row, "en_US"), "12 局 · +0");
    row.netAmount = -1200;
    EXPECT_EQ(leaderboardRowValue(K::showhand, row, "en_US"), "12 局 · -1,200");
    row.wins = 3;
    EXPECT_EQ(leaderboardRowValue(K::tenhalf, row, "en_US"), "3 胜 · -1,200");
    // Horse shows wins alone, although the row still holds a net amount of -1,200.
    EXPECT_EQ(leaderboardRowValue(K::horse, row, "en_US"), "3 胜");
    row.spins = 30;
    row.silverGain = 4500;
    // Lucky reads spins and silverGain; the negative net amount still in the row must not appear.
    EXPECT_EQ(leaderboardRowValue(K::lucky, row, "en_US"), "30 抽 · +4,500");
}

}  // namespace game_lobby_texts_tests
