// The detail sheet's rules that hold no view: numbers as typed, the actions a table offers, their
// order, titles and confirmations, where a press leads (the mended confirmations and the zhajinhua
// fold at round 0 among them), the settled round's entry and the next round, the task keys and the
// forms' checks.
#include <gtest/gtest.h>

#include "VarnuIOS/games/sheet/GameSheetRules.h"
#include "VarnuIOS/model/chat/GameRoundRules.h"

namespace game_sheet_rules_tests {

using namespace varnu;

// The parameters stand in a different order from the struct's fields: the label comes last here
// and second in PortalGameAction. So act("fold", 0, true) is destructive, act("hit", 0, false,
// true) carries the confirm flag, and an action made without a label takes its title from its key.
PortalGameAction act(std::string key, std::int64_t amount = 0, bool destructive = false, bool confirm = false,
                     std::string label = {}) {
    return PortalGameAction{std::move(key), std::move(label), amount, destructive, confirm};
}

// Reduces a list to its keys, so the comparisons below check which actions remain and in what
// order, while labels, amounts and flags play no part.
std::vector<std::string> keysOf(const std::vector<PortalGameAction>& actions) {
    std::vector<std::string> keys;
    for (const auto& a : actions) keys.push_back(a.key);
    return keys;
}

TEST(GameSheetRules, WholeNumbersAreASignAndASCIIDigitsWithin64Bits) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // The last three rows stand on the edges of the 64-bit range: both ends are read, and one past
    // the upper end gives no value instead of wrapping or stopping at INT64_MAX. A lone sign, a
    // leading blank, a grouping comma and full-width digits are refused outright, with no attempt
    // to read the part that would parse.
    const Case cases[] = {{"250", 250},
                          {"+250", 250},
                          {"-3", -3},
                          {"", std::nullopt},
                          {"+", std::nullopt},
                          {" 5", std::nullopt},
                          {"1,000", std::nullopt},
                          {"５００", std::nullopt},
                          {"abc", std::nullopt},
                          {"9223372036854775807", INT64_MAX},
                          {"-9223372036854775808", INT64_MIN},
                          {"9223372036854775808", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parseWholeNumber(c.text), c.value) << c.text;
}

TEST(GameSheetRules, ZhajinhuaOrdersItsButtonsAndTheOtherGamesKeepTheServersOrder) {
    // view_hand is offered third and must come out first, while status and peek must not come out
    // at all. The showhand list below loses status and join, and its raise, fold and call stay in
    // the order they were offered.
    const std::vector<PortalGameAction> offered{act("status"), act("fold"),  act("view_hand"),
                                                act("call"),   act("check"), act("peek")};
    EXPECT_EQ(keysOf(availableTableActions(offered)), (std::vector<std::string>{"view_hand", "fold", "call", "check"}));
    const std::vector<PortalGameAction> showhand{act("status"), act("raise"), act("join"), act("fold"), act("call")};
    EXPECT_EQ(keysOf(sheetBarActions(PortalGameKind::showhand, showhand)),
              (std::vector<std::string>{"raise", "fold", "call"}));
}

TEST(GameSheetRules, TitlesAndTintsFollowTheGame) {
    // With an empty label the title is made from the key, and an amount above zero is added with
    // grouping: 1000 becomes 1,000. The open action on the next line has amount 0 and so shows no
    // number.
    EXPECT_EQ(tableActionLabel(act("raise", 1000), "en_US"), "加注 1,000");
    EXPECT_EQ(tableActionLabel(act("open"), "en_US"), "发起比牌");
    // A label from the server is trimmed, and the amount is added if the label does not show it
    // yet: " 跟注 " with 200 gives 跟注 200. The label on the next line already holds 200, and adding
    // it again would print the figure twice.
    EXPECT_EQ(buttonTitle(PortalGameKind::showhand, act("call", 200, false, false, " 跟注 "), "en_US"), "跟注 200");
    EXPECT_EQ(buttonTitle(PortalGameKind::showhand, act("call", 200, false, false, "跟 200"), "en_US"), "跟 200");
    // Tints are compared with each other and not with a fixed colour, so a new palette passes as
    // long as these pairs still match. The upper-case OPEN must share the tint of raise.
    EXPECT_EQ(tableActionTint("view_hand"), tableActionTint("stand"));
    EXPECT_EQ(tableActionTint("OPEN"), tableActionTint("raise"));
    // The amount of 500 has to appear in the message, since the member is agreeing to spend it. A
    // fold has amount 0 and gets a title and a message of its own, without a figure.
    const auto raise = makeGameActionConfirmation(PortalGameKind::tenhalf, "raise", 500, 9, "en_US");
    EXPECT_EQ(raise.title, "确认牌桌操作？");
    EXPECT_EQ(raise.message, "操作提交后会立即生效，金额 500 银元。");
    const auto fold = makeGameActionConfirmation(PortalGameKind::tenhalf, "fold", 0, 9, "en_US");
    EXPECT_EQ(fold.title, "确认弃牌？");
    EXPECT_EQ(fold.message, "确认后将直接完成弃牌。");
}

// Where each press leads: the confirmation table and the server's flags are both honoured.
TEST(GameSheetRules, APressIsSentAskedOrArmedAsTheTableAndTheServerSay) {
    using Route = ActionPress::Route;
    const PortalGameSnapshot table;
    struct Case {
        PortalGameKind kind;
        PortalGameAction action;
        Route route;
        bool confirmed;
        const char* what;
    };
    // Route and confirmed are separate columns because they can differ: start and join take the
    // request route although no confirmation is needed, so Route::request alone must not be read
    // as a question to the member. The showhand rows cover fold with and without the destructive
    // flag, as the flag changes its route.
    const Case cases[] = {
        {PortalGameKind::zhajinhua, act("call", 500), Route::sendNow, false, "a zhajinhua call goes at once"},
        {PortalGameKind::zhajinhua, act("raise", 0, true), Route::request, true,
         "a destructive zhajinhua raise is asked"},
        {PortalGameKind::showhand, act("fold"), Route::sendNow, false,
         "an unflagged showhand fold goes, as its table says"},
        {PortalGameKind::showhand, act("fold", 0, true), Route::request, true, "a destructive showhand fold is asked"},
        {PortalGameKind::showhand, act("raise", 200), Route::request, true, "an unflagged showhand raise is asked"},
        {PortalGameKind::tenhalf, act("stand"), Route::request, true, "an unflagged ten-and-a-half stand is asked"},
        {PortalGameKind::tenhalf, act("hit", 0, false, true), Route::request, true,
         "a flagged ten-and-a-half hit is asked"},
        {PortalGameKind::tenhalf, act("start"), Route::request, false, "a start is never asked"},
        {PortalGameKind::showhand, act("join"), Route::request, false, "a join is never asked"},
    };
    for (const auto& c : cases) {
        const ActionPress press = pressAction(c.kind, c.action, table, 12, 300, {});
        EXPECT_EQ(press.route, c.route) << c.what;
        EXPECT_EQ(actionNeedsConfirmation(c.kind, c.action), c.confirmed) << c.what;
    }
    // The typed amount replaces the action's own for a ten-and-a-half join (300) and a zhajinhua
    // start (2500). A showhand join ignores the 300 and keeps its own 0.
    EXPECT_EQ(pressAction(PortalGameKind::tenhalf, act("join"), table, 12, 300, {}).amount, 300);
    EXPECT_EQ(pressAction(PortalGameKind::zhajinhua, act("start"), table, 0, 2500, {}).amount, 2500);
    EXPECT_EQ(pressAction(PortalGameKind::showhand, act("join"), table, 12, 300, {}).amount, 0);
}

TEST(GameSheetRules, TheZhajinhuaFoldArmsPerRoundAndAtRoundZeroToo) {
    PortalGameSnapshot snapshot;
    // Both flags are set, which for other games leads to the request route. The zhajinhua fold
    // must still take its own two-tap path and come back as armFold.
    const PortalGameAction fold = act("fold", 0, true, true);
    // Round 0 (no round known yet): the first tap arms, the second sends.
    ActionPress first = pressAction(PortalGameKind::zhajinhua, fold, snapshot, 0, 0, {});
    EXPECT_EQ(first.route, ActionPress::Route::armFold);
    EXPECT_EQ(actionTitle(PortalGameKind::zhajinhua, fold, snapshot, 0, first.fold, "en_US"), "确认弃牌");
    // The armed state is not kept inside the rules: each press returns it in fold, and the caller
    // has to hand it to the next press. Passing {} here would arm the fold a second time and send
    // nothing.
    ActionPress second = pressAction(PortalGameKind::zhajinhua, fold, snapshot, 0, 0, first.fold);
    EXPECT_EQ(second.route, ActionPress::Route::sendNow);
    // Sending disarms the fold, so a further tap starts again with arming and does not send a
    // second fold at once.
    EXPECT_FALSE(second.fold.armed);
    // Armed in round 12, tapped again after the sheet moved to 13: armed again, nothing sent.
    ActionPress in12 = pressAction(PortalGameKind::zhajinhua, fold, snapshot, 12, 0, {});
    ActionPress in13 = pressAction(PortalGameKind::zhajinhua, fold, snapshot, 13, 0, in12.fold);
    EXPECT_EQ(in13.route, ActionPress::Route::armFold);
    // The new arming belongs to round 13, so the next tap there would send. The title check below
    // passes the state armed in round 12 and gets the plain 弃牌, because the button asks for
    // confirmation only in the round it was armed for.
    EXPECT_EQ(in13.fold.roundID, 13);
    EXPECT_EQ(actionTitle(PortalGameKind::zhajinhua, fold, snapshot, 13, in12.fold, "en_US"), "弃牌");
    // The server's flag skips the first tap.
    snapshot.foldConfirm = true;
    EXPECT_EQ(pressAction(PortalGameKind::zhajinhua, fold, snapshot, 12, 0, {}).route, ActionPress::Route::sendNow);
}

// The default action marks a table the member only watches. Tests that need the member's own table
// pass "joined", which is what nextRound looks for.
PortalGameTable tableOf(std::int64_t round, std::string phase, std::string action = "spectate") {
    PortalGameTable t;
    t.roundID = round;
    t.phase = std::move(phase);
    t.action = std::move(action);
    return t;
}

TEST(GameSheetRules, ARoundsResultIsItsOwnEvenWhenALongerNumberComesFirst) {
    PortalGameSnapshot snapshot;
    // A plain search for "#12" would stop at the first entry, since "#123" begins with it, and
    // show another round's result. The whole number has to match, and for the same reason round 1
    // finds neither entry.
    snapshot.history = {{"history-7", "#123 · 阿强", "", {}, false}, {"x", "#12 · 小红", "我的结算 +300", {}, true}};
    auto entry = settlementEntry(12, snapshot);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, "x");
    EXPECT_FALSE(settlementEntry(1, snapshot));
}

TEST(GameSheetRules, TheNextRoundPrefersTheMembersOpenTable) {
    PortalGameSnapshot snapshot;
    // Leaving round 42, both 43 and 44 are open. The selected table is 43, but 44 wins because the
    // member has joined it; its Chinese phase must count as open just as "betting" does.
    snapshot.tables = {tableOf(42, "settled", "joined"), tableOf(43, "betting"), tableOf(44, "下注中", "joined")};
    snapshot.selectedTableID = 43;
    EXPECT_EQ(nextRound(42, snapshot), 44);
    // The phase is trimmed and compared without regard to case, so " Settled " closes table 44.
    // With no joined table left open, the choice falls to the selected one, 43.
    snapshot.tables[2].phase = " Settled ";
    EXPECT_EQ(nextRound(42, snapshot), 43);  // the selected table
    // The selected table is now the round being left, so it cannot be the next one, and the search
    // goes on to the first open table.
    snapshot.selectedTableID = 42;
    EXPECT_EQ(nextRound(42, snapshot), 43);  // the first open table
    snapshot.tables = {tableOf(42, "已结束")};
    EXPECT_EQ(nextRound(42, snapshot), std::nullopt);
    // The snapshot's own round is the last resort, used when no table in the list is open and the
    // snapshot is active. Before this line it was inactive, and the answer was none.
    snapshot.active = true;
    snapshot.roundID = 50;
    EXPECT_EQ(nextRound(42, snapshot), 50);
    EXPECT_EQ(roundIDFromEntryID("history-123"), 123);
    // A tail that is not a number gives 0, which elsewhere in these rules stands for no known
    // round.
    EXPECT_EQ(roundIDFromEntryID("history-x"), 0);
}

TEST(GameSheetRules, TablesAndRoundsTheSheetAddresses) {
    PortalGameSnapshot snapshot;
    snapshot.selectedTableID = 57;
    snapshot.roundID = 60;
    // Round 0 means that no round was asked for: the selected table 57 is then shown ahead of the
    // snapshot's round 60. A round given by the caller, such as 9, is taken as it is.
    EXPECT_EQ(displayedRoundID(0, snapshot), 57);
    EXPECT_EQ(displayedRoundID(9, snapshot), 9);
    EXPECT_FALSE(tableForActions({}, 5));
    // Round 5 is not in the list, so the first table stands in for it. Only an empty list gives no
    // table, as the line above shows.
    EXPECT_EQ(tableForActions({tableOf(1, "a"), tableOf(2, "b")}, 5)->roundID, 1);
    auto cells = tableStripCells(std::nullopt, snapshot, 0);
    EXPECT_EQ(cells[0].value, "#0");
    EXPECT_EQ(cells[2].value, "0/10");
    EXPECT_EQ(cells[3].value, "未报名");
    // Both flags are set at once to show which wins: having the turn is shown in place of having
    // joined.
    snapshot.selfJoined = snapshot.selfIsTurn = true;
    EXPECT_EQ(tableStripCells(std::nullopt, snapshot, 0)[3].value, "轮到你");
}

TEST(GameSheetRules, TheCountdownAndTheStatusLine) {
    // The deadline is in milliseconds and the present time in seconds. At 4.8 there are 5.2 s
    // left, shown as 6 because the figure is rounded up, and not yet urgent; at 5.1 there are 4.9
    // s left, shown as 5 and urgent. Past the deadline the text says it waits for a sync instead
    // of showing a negative number.
    EXPECT_EQ(countdownText(10'000, 11.0).text, "等待同步");
    EXPECT_EQ(countdownText(10'000, 4.8).text, "6秒");
    EXPECT_FALSE(countdownText(10'000, 4.8).urgent);
    EXPECT_EQ(countdownText(10'000, 5.1).text, "5秒");
    EXPECT_TRUE(countdownText(10'000, 5.1).urgent);
    PortalGameSnapshot snapshot;
    snapshot.selfIsTurn = true;
    // A submission under way hides the turn text, although selfIsTurn is true in both calls.
    EXPECT_EQ(actionBarStatusText(PortalGameKind::zhajinhua, true, snapshot), "正在提交牌桌操作");
    EXPECT_EQ(actionBarStatusText(PortalGameKind::zhajinhua, false, snapshot), "现在轮到你操作");
    EXPECT_EQ(actionBarStatusText(PortalGameKind::tenhalf, false, snapshot), "轮到你操作");
}

TEST(GameSheetRules, TheAutomaticSignupFormIsCheckedInOrder) {
    PortalGameSnapshot snapshot;  // limits 100 and 10000
    struct Case {
        AutoSignupForm form;
        std::optional<std::string> message;
    };
    // Fields are the switch, the lowest amount, the highest amount and the rounds. Rounds of 0 and
    // 101 lie just outside the allowed 1 to 100, and 100 is still accepted. The two rows with the
    // switch off hold figures that would fail with it on.
    const Case cases[] = {
        {{true, "50", "500", "5"}, "金额需在 100–10,000 银元之间"},
        {{true, "600", "500", "5"}, "最低金额不能高于最高金额"},
        {{true, "100", "500", "0"}, "自动报名局数需为 1–100"},
        {{true, "100", "500", "101"}, "自动报名局数需为 1–100"},
        {{true, "100", "500", "100"}, std::nullopt},
        {{true, "１００", "500", "5"}, "请输入有效的最低和最高金额"},
        {{false, "", "", "5"}, std::nullopt},  // turning it off: the hidden fields hold nothing back
        {{false, "600", "500", "0"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autoSignupValidationError(c.form, snapshot, "en_US"), c.message) << c.form.minText;
    EXPECT_TRUE(autoSignupIsValid({false, "", "", ""}, snapshot));
    EXPECT_FALSE(autoSignupIsValid({true, "5000", "1000", "5"}, snapshot));
    // The message repeats the text as it was typed, sign and leading zero included, and not the
    // parsed numbers. Parsing and range checks therefore have to come before it is shown.
    EXPECT_EQ(autoSignupConfirmationMessage({true, "100", "+500", "05"}),
              "开启后，服务端会按 100–+500 银元自动报名 05 局；可能产生银元消耗。");
    EXPECT_FALSE(amountIsValid(" 200", snapshot));
    EXPECT_TRUE(amountIsValid("+200", snapshot));
}

TEST(GameSheetRules, TurningAnAutomaticJobOffSendsFiguresTheModelAccepts) {
    PortalGameSnapshot snapshot;  // limits 100 and 10000, step 100
    struct SignupCase {
        AutoSignupForm form;
        std::int64_t serverMin, serverMax;
        AutoSignupValues sent;
    };
    // The typed pair is taken or dropped as a whole: 600 over 500 brings in the server's 300 and
    // 900. In the fourth row 50 is under the limit of 100, and the server's 50 and 20000 are then
    // held to 100 and 10000. In the last row the server's highest lies under its lowest, so it is
    // raised to 9000.
    const SignupCase signups[] = {
        {{false, "200", "800", "3"}, 100, 10000, {200, 800, 3}},      // what was typed, when it passes
        {{false, "", "", ""}, 300, 900, {300, 900, 5}},               // else the server's setting
        {{false, "600", "500", "0"}, 300, 900, {300, 900, 1}},        // rounds held to 1–100
        {{false, "50", "500", "250"}, 50, 20000, {100, 10000, 100}},  // the range moved under it
        {{false, "x", "y", "5"}, 9000, 500, {9000, 9000, 5}},
    };
    for (const auto& c : signups) {
        snapshot.autoSignup.minAmount = c.serverMin;
        snapshot.autoSignup.maxAmount = c.serverMax;
        const AutoSignupValues sent = autoSignupValuesToTurnOff(c.form, snapshot);
        EXPECT_EQ(sent, c.sent) << c.form.minText << " " << c.serverMin;
        // Checks the rule itself beside the expected figures: whatever was typed or stored, the
        // result must lie inside the limits and in order.
        EXPECT_TRUE(sent.minAmount >= snapshot.minAmount && sent.maxAmount <= snapshot.maxAmount &&
                    sent.minAmount <= sent.maxAmount && sent.rounds >= 1 && sent.rounds <= 100);
    }

    struct StartCase {
        PortalGameKind kind;
        AutoStartForm form;
        std::int64_t serverAmount, minAmount;
        AutoStartValues sent;
    };
    // An amount is tried in turn as typed, as the server has it, and as the lowest allowed one on
    // the step. With a lowest of 150 and a step of 100 that gives 200. Rounds are handled apart
    // from the amount: empty becomes 5, 500 becomes 100 and -3 becomes 1.
    const StartCase starts[] = {
        {PortalGameKind::zhajinhua, {false, "1000", "5"}, 0, 100, {1000, 5}},
        {PortalGameKind::zhajinhua, {false, "1050", ""}, 3000, 100, {3000, 5}},  // off the step: the server's
        {PortalGameKind::showhand, {false, "", "500"}, 0, 150, {200, 100}},      // the lowest on the step
        {PortalGameKind::showhand, {false, "", "-3"}, 20000, 100, {100, 1}},     // the server's is out of range
        {PortalGameKind::tenhalf, {false, "1050", "7"}, 0, 100, {1050, 7}},      // ten-and-a-half has step 1
    };
    for (const auto& c : starts) {
        // Both figures are set on each pass, as the snapshot is shared and the previous case's
        // values would otherwise carry over.
        snapshot.minAmount = c.minAmount;
        snapshot.autoStart.amount = c.serverAmount;
        EXPECT_EQ(autoStartValuesToTurnOff(c.kind, c.form, snapshot), c.sent)
            << c.form.amountText << " " << c.serverAmount;
    }
}

TEST(GameSheetRules, TheAutomaticStartFormKeepsTheStep) {
    PortalGameSnapshot snapshot;  // step 100
    // 1000 is a multiple of the step of 100 and 1050 is not, so the same 1050 fails for zhajinhua
    // and passes for ten-and-a-half, which takes any whole amount in range.
    EXPECT_TRUE(autoStartIsValid(PortalGameKind::zhajinhua, {true, "1000", "5"}, snapshot));
    EXPECT_FALSE(autoStartIsValid(PortalGameKind::zhajinhua, {true, "1050", "5"}, snapshot));
    EXPECT_TRUE(autoStartIsValid(PortalGameKind::tenhalf, {true, "1050", "5"}, snapshot));
    EXPECT_FALSE(autoStartIsValid(PortalGameKind::showhand, {true, "1,000", "5"}, snapshot));
    EXPECT_TRUE(autoStartIsValid(PortalGameKind::showhand, {false, "", ""}, snapshot));
    snapshot.autoStart.enabled = true;
    snapshot.autoStart.amount = 1000;
    snapshot.autoStart.remainingRounds = 5;
    EXPECT_EQ(autoStartLoadKey(PortalGameKind::showhand, snapshot), "showhand-true-1000-5-0");
    // With amount and rounds at 0 the server holds no setting worth showing, so the form is filled
    // from the table's amount, 300, and from a default of 5 rounds.
    snapshot.autoStart.amount = 0;
    snapshot.autoStart.remainingRounds = 0;
    snapshot.amount = 300;
    const AutoStartForm filled = autoStartFormFrom(snapshot);
    EXPECT_EQ(filled.amountText, "300");
    EXPECT_EQ(filled.roundsText, "5");
    EXPECT_EQ(autoStartConfirmationMessage(PortalGameKind::showhand, {true, "+0500", "3"}),
              "将按 +0500 银元自动创建 3 局梭哈；每局结束后自动扣减剩余局数。");
}

TEST(GameSheetRules, TheKeysOfTheSheetsTasks) {
    EXPECT_EQ(tableStateKey(PortalGameKind::showhand, std::nullopt), "showhand-empty");
    EXPECT_EQ(settlementKey(PortalGameKind::tenhalf, std::nullopt, false, true, 0), "tenhalf-settlement-empty-true");
    PortalGameSnapshot snapshot;
    snapshot.revision = "r1";
    snapshot.selectedTableID = 8;
    // Six entries are added and the key below names the first four, so a change further down the
    // history does not alter the key.
    for (int i = 0; i < 6; ++i) snapshot.history.push_back({"h" + std::to_string(i), "", "", {}, false});
    EXPECT_EQ(settlementKey(PortalGameKind::zhajinhua, snapshot, true, false, 3),
              "zhajinhua-settlement-true-r1-false-3-false-0-8-h0,h1,h2,h3");
    EXPECT_EQ(gameChannelKey(PortalGameKind::zhajinhua, false, 3, snapshot), "closed");
    // Round 0 falls back to the selected table, 8, for the channel. A closed sheet gives "closed"
    // whatever the round is.
    EXPECT_EQ(gameChannelKey(PortalGameKind::zhajinhua, true, 0, snapshot), "zhajinhua-game-channel-8");
    EXPECT_EQ(autoEntryKey(PortalGameKind::showhand, std::nullopt, true), "showhand-auto-entry-empty-true");
    // The amount is stored under this exact text, so a changed spelling would no longer find what
    // was saved under the old one.
    EXPECT_EQ(amountStorageKey(PortalGameKind::tenhalf), "varnu.game.amount.tenhalf");
}

}  // namespace game_sheet_rules_tests
