// The compact tables' shared words and rules: the pending action's identity, the remembered stake
// (numbers and digit texts only), the action and status labels, the players' display order, the
// chat-style zhajinhua card's buttons, rows and lines, and the seeding of the stake fields.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/miniapp/FloatingMiniCardPanels.h"
#include "VarnuIOS/miniapp/FloatingMiniGameContent.h"
#include "VarnuIOS/miniapp/FloatingMiniGameVocabulary.h"
#include "VarnuIOS/miniapp/FloatingMiniWheelHorsePanels.h"
#include "tests/support/core/TestEnvironment.h"

namespace floating_mini_game_vocabulary_tests {

using namespace varnu;

// Sets just the three values the tests vary. The label stays at its default, so the label tests
// see the word worked out from the key until a test fills in a label itself.
PortalGameAction action(std::string key, std::int64_t amount = 0, bool confirm = false) {
    PortalGameAction a;
    a.key = std::move(key);
    a.amount = amount;
    a.requiresConfirmation = confirm;
    return a;
}

// A player made with only a name is alive and has an empty status. The tests set seen, order, bet
// and the self and current marks afterwards, on the returned copy or on the entry in the snapshot.
PortalGamePlayer player(std::string name, std::string status = "", bool alive = true) {
    PortalGamePlayer p;
    p.name = std::move(name);
    p.status = std::move(status);
    p.alive = alive;
    return p;
}

// The id runs the values together with no separator, and the fourth value comes before the third:
// 0 and 12 end in "120", while 500 and 0 end in "0500". Changing that order changes every id.
TEST(FloatingMiniGameVocabulary, APendingActionIsNamedByItsFourValues) {
    EXPECT_EQ((FloatingMiniPendingAction{PortalGameKind::zhajinhua, "fold", 0, 12, "", ""}.id()), "zhajinhuafold120");
    EXPECT_EQ((FloatingMiniPendingAction{PortalGameKind::showhand, "start", 500, 0, "", ""}.id()), "showhandstart0500");
}

// All steps write to one key, and each write replaces the value before it, integer or text. The 77
// passed in is the fallback, so a result of 77 means that the stored value was not accepted.
TEST(FloatingMiniGameVocabulary, TheRememberedStakeIsANumberOrATextOfDigits) {
    varnu::testing::ScratchDirectory scratch{"mini-game-stake"};
    // The settings file lies in the test's scratch folder and is handed to each call, so nothing
    // remembered elsewhere can leak into the result.
    platform::UserDefaults defaults(scratch.path() / "settings.json");
    const std::string key = floatingMiniAmountKey(PortalGameKind::showhand);
    EXPECT_EQ(key, "varnu.game.amount.showhand");
    EXPECT_EQ(floatingMiniStoredAmount(PortalGameKind::showhand, 77, defaults), 77) << "nothing stored";
    defaults.setInteger(key, 250);
    EXPECT_EQ(floatingMiniStoredAmount(PortalGameKind::showhand, 77, defaults), 250);
    // A stored 0 counts as no stake at all, the same as the text "0" below.
    defaults.setInteger(key, 0);
    EXPECT_EQ(floatingMiniStoredAmount(PortalGameKind::showhand, 77, defaults), 77);
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    // One leading plus is allowed and the rest must be digits, so a space, a decimal point or a
    // minus brings the fallback. The twenty nines exceed the largest 64-bit integer,
    // 9223372036854775807, and also give 77 rather than a clamped or wrapped number. A lone "+"
    // has no digits to read.
    for (const Case& c : {Case{"+300", 300}, Case{"300", 300}, Case{" 300", 77}, Case{"3.5", 77}, Case{"abc", 77},
                          Case{"0", 77}, Case{"-20", 77}, Case{"99999999999999999999", 77}, Case{"+", 77}}) {
        defaults.setString(key, c.text);
        EXPECT_EQ(floatingMiniStoredAmount(PortalGameKind::showhand, 77, defaults), c.expected) << c.text;
    }
}

TEST(FloatingMiniGameVocabulary, ActionAndStatusWordsBecomeLabels) {
    PortalGameSnapshot s;
    // Keys are matched whatever their case: "JOIN" finds the same word as "join" would.
    EXPECT_EQ(floatingMiniActionLabel(action("JOIN"), s), "报名");
    EXPECT_EQ(floatingMiniZhaActionLabel(action("join"), s), "join") << "the card has no word for a join";
    EXPECT_EQ(floatingMiniActionLabel(action("fold"), s), "弃牌");
    EXPECT_EQ(floatingMiniActionLabel(action("fold", 0, true), s), "确认弃牌");
    EXPECT_EQ(floatingMiniActionLabel(action("showhand"), s), "梭哈");
    // The same key reads differently once an all-in is on the table: the member then follows it
    // instead of starting it.
    s.showhandActive = true;
    EXPECT_EQ(floatingMiniActionLabel(action("showhand"), s), "跟注梭哈");
    // The snapshot's own mark turns the fold into its confirmation, although this action does not
    // carry the flag. Either source is enough.
    s.foldConfirm = true;
    EXPECT_EQ(floatingMiniZhaActionLabel(action("Fold"), s), "确认弃牌");
    // A key without a word of its own is shown as it stands, until the action brings a label.
    PortalGameAction custom = action("x1");
    EXPECT_EQ(floatingMiniActionLabel(custom, s), "x1");
    custom.label = "特殊";
    EXPECT_EQ(floatingMiniActionLabel(custom, s), "特殊");

    // With an empty status, the seen mark alone decides between the two words.
    PortalGamePlayer unseen = player("a");
    EXPECT_EQ(floatingMiniPlayerStatus(unseen), "未看牌");
    unseen.seen = true;
    EXPECT_EQ(floatingMiniPlayerStatus(unseen), "已看牌");
    // The status is trimmed and its case ignored before it is looked up, so " Sign-Up " still
    // finds its word.
    EXPECT_EQ(floatingMiniPlayerStatus(player("b", " Sign-Up ")), "已报名");
    EXPECT_EQ(floatingMiniPlayerStatus(player("c", "raised")), "已加注");
    EXPECT_EQ(floatingMiniPlayerStatus(player("d", "waiting", false)), "已弃牌") << "out whatever the status says";
    // A status that is already a Chinese label passes through unchanged, as does the unknown word
    // after it.
    EXPECT_EQ(floatingMiniPlayerStatus(player("e", "已弃牌")), "已弃牌");
    EXPECT_EQ(floatingMiniPlayerStatus(player("f", "mystery")), "mystery");
}

TEST(FloatingMiniGameVocabulary, PlayersInPlayComeFirstThenTheCurrentThenTheMember) {
    PortalGameSnapshot s;
    // The list starts in the wrong order on purpose. "out1" is out by its status although still
    // marked alive, and "out2" by its alive mark although its status is empty, so both ways of
    // leaving the round are covered.
    s.players = {player("out1", "fold"), player("plain1"), player("self"),
                 player("current"),      player("plain2"), player("out2", "", false)};
    s.players[2].isSelf = true;
    s.players[3].isCurrent = true;
    // Equal order values leave a tie between the two plain players, and the tie keeps their order
    // in the snapshot: plain1 before plain2.
    s.players[1].order = 3;
    s.players[4].order = 3;
    std::vector<std::string> names;
    for (const auto& p : floatingMiniOrderedPlayers(s)) names.push_back(p.name);
    // The current player overtakes the member, who stood earlier in the snapshot, and those out of
    // play come last, in the order they were given.
    EXPECT_EQ(names, (std::vector<std::string>{"current", "self", "plain1", "plain2", "out1", "out2"}));
}

TEST(FloatingMiniGameVocabulary, TheChatCardOffersAtMostFiveButtonsInItsOwnOrder) {
    PortalGameSnapshot s;
    // Eight actions go in, in an order unlike the card's. Join, x1 and x2 find no place, and the
    // other five come out in the card's own order.
    for (const char* key : {"join", "fold", "showdown", "call", "raise", "peek", "x1", "x2"})
        s.actions.push_back(action(key));
    const auto actions = floatingMiniZhaOverlayActions(s);
    std::vector<std::string> keys;
    for (const auto& a : actions) keys.push_back(a.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"call", "raise", "showdown", "fold", "peek"}));
    // Index 2 is the showdown. The action had neither label nor icon, so both come from the card.
    EXPECT_EQ(actions[2].label, "开牌");
    EXPECT_EQ(actions[2].icon, "⚔️");
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : floatingMiniZhaActionRows(actions)) {
        rows.emplace_back();
        for (const auto& a : row) rows.back().push_back(a.key);
    }
    // The rows group neighbours by meaning, not by filling up: the showdown keeps a row to itself
    // even though fold and peek follow it.
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"call", "raise"}, {"showdown"}, {"fold", "peek"}}));

    PortalGameSnapshot both;
    both.actions = {action("open"), action("showdown")};
    ASSERT_EQ(floatingMiniZhaOverlayActions(both).size(), 1u) << "open and showdown are one button";
    EXPECT_EQ(floatingMiniZhaOverlayActions(both)[0].key, "open");

    // A call without an amount takes the selected table's ante; without tables it carries none.
    PortalGameSnapshot call;
    call.actions = {action("call")};
    // Two tables with different antes show that the selected one is used and not simply the first:
    // 300, not 200.
    call.tables.resize(2);
    call.tables[0].ante = 200;
    call.tables[1].ante = 300;
    call.tables[1].selected = true;
    EXPECT_EQ(floatingMiniZhaOverlayActions(call)[0].amount, 300);
    call.tables.clear();
    EXPECT_EQ(floatingMiniZhaOverlayActions(call)[0].amount, 0);

    PortalGameSnapshot fold;
    fold.actions = {action("fold", 0, true)};
    EXPECT_EQ(floatingMiniZhaOverlayActions(fold)[0].label, "确认弃牌");
    EXPECT_TRUE(floatingMiniZhaOverlayActions(fold)[0].requiresConfirmation);
}

TEST(FloatingMiniGameVocabulary, TheChatCardLinesNameTheTableTheHandAndTheSeats) {
    PortalGameSnapshot s;
    s.amount = 0;
    s.pot = 0;
    // Zero amounts and a round without a number appear as dashes, so an empty table does not read
    // as a stake of 0.
    EXPECT_EQ(floatingMiniZhaHeaderLine(s, "en_US"), "🃏 炸金花 #— | 底 — | 池 —");
    s.roundID = 1042;
    s.amount = 3000;
    s.pot = 12500;
    EXPECT_EQ(floatingMiniZhaHeaderLine(s, "en_US"), "🃏 炸金花 #1,042 | 底 3,000 | 池 12,500");

    // Looked at, but no cards have arrived yet: the line says they are on their way rather than
    // showing an empty hand.
    s.selfSeen = true;
    EXPECT_EQ(floatingMiniZhaHandLine(s), "🃏 你的牌：牌面同步中");
    PortalGameCard ace;
    ace.rank = "A";
    ace.symbol = "♠";
    PortalGameCard hidden;
    // A card lying face down keeps its place in the hand and is drawn as a card back.
    hidden.faceUp = false;
    s.selfCards = {ace, hidden};
    s.handStatus = "对子";
    EXPECT_EQ(floatingMiniZhaHandLine(s), "🃏 你的牌：A♠ 🂠 · 对子");
    // The cards are still in the snapshot here. The unseen mark wins, so neither the cards nor the
    // hand's name shows.
    s.selfSeen = false;
    EXPECT_EQ(floatingMiniZhaHandLine(s), "🂠 你的牌：未看牌");

    s.roundNo = 2;
    s.selfIsTurn = true;
    s.players = {player("阿青", "call"), player("老周", "", false)};
    s.players[0].bet = 1200;
    s.players[0].isCurrent = true;
    const auto lines = floatingMiniZhaBodyLines(s, "en_US");
    // Six lines: the round with whose turn it is, the hand, the one player in play, then the rule,
    // the heading and the one player who is out.
    ASSERT_EQ(lines.size(), 6u);
    // Only the start of this line and its turn part are checked. What stands between them is left
    // open, so a change there does not break the test.
    EXPECT_EQ(lines[0].rfind("第 2 轮 · ", 0), 0u);
    EXPECT_NE(lines[0].find(" | 轮到：你"), std::string::npos);
    EXPECT_EQ(lines[2], "👤 阿青 · 1,200 · 已跟注 · 当前");
    EXPECT_EQ(lines[3], "────────────────");
    EXPECT_EQ(lines[4], "弃牌·小孩区");
    // A player who is out gets a flag and no amount, unlike the line of the player still in.
    EXPECT_EQ(lines[5], "🏳 老周 · 已弃牌");

    PortalGameSnapshot empty;
    // Four events, one more than the card lists: number 0 drops out and 1 to 3 remain, oldest
    // first. With only a label and an amount set, the line names 牌桌 as the one acting.
    for (int i = 0; i < 4; ++i) {
        PortalGameEvent e;
        e.label = "下注" + std::to_string(i);
        e.amount = i * 100;
        empty.events.push_back(e);
    }
    const auto events = floatingMiniZhaBodyLines(empty, "en_US");
    ASSERT_EQ(events.size(), 5u) << "the last three events after status and hand";
    EXPECT_EQ(events[2], "🎯 牌桌 下注1 +100");
    EXPECT_EQ(events[4], "🎯 牌桌 下注3 +300");
}

TEST(FloatingMiniGameVocabulary, StakeFieldsStartAtTheRememberedStakeWhenItFits) {
    PortalGameSnapshot table;
    table.minAmount = 50;
    table.maxAmount = 1000;
    // With limits 50 to 1000 and a step of 200, the stakes that fit are 200, 400, 600, 800 and
    // 1000. So 600 is kept, while 700 (off the step) and 1200 (over the limit) fall back to 200,
    // the lowest that fits, and not to the minimum of 50.
    table.anteStep = 200;
    PortalGameSnapshot narrow;
    narrow.minAmount = 950;
    narrow.maxAmount = 990;
    // No multiple of 100 lies between 950 and 990, so there is no stepped stake to fall back to.
    // The result must still be 950, not 1000, which would pass the maximum.
    narrow.anteStep = 100;
    PortalGameSnapshot ten;
    ten.minAmount = 100;
    ten.maxAmount = 500;
    struct Case {
        PortalGameKind kind;
        const PortalGameSnapshot* snapshot;
        std::int64_t remembered, expected;
    };
    // Without a snapshot there are no limits to test against, and the remembered stake is used as
    // it is. At ten-and-a-half, 800 is over the maximum of 500 and falls back to the minimum, 100.
    const Case cases[] = {
        {PortalGameKind::zhajinhua, nullptr, 3000, 3000}, {PortalGameKind::zhajinhua, &table, 600, 600},
        {PortalGameKind::zhajinhua, &table, 700, 200},    {PortalGameKind::zhajinhua, &table, 1200, 200},
        {PortalGameKind::showhand, &narrow, 950, 950},    {PortalGameKind::tenhalf, &ten, 300, 300},
        {PortalGameKind::tenhalf, &ten, 100, 100},        {PortalGameKind::tenhalf, &ten, 800, 100},
        {PortalGameKind::showhand, nullptr, 100, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatingMiniSeededAmount(c.kind, c.snapshot, c.remembered), c.expected)
            << rawValue(c.kind) << " remembered " << c.remembered;
    }
    // Other characters are dropped, not refused, and what remains is cut to its first ten digits.
    EXPECT_EQ(floatingMiniAmountFilter("12a3"), "123");
    EXPECT_EQ(floatingMiniAmountFilter("123456789012345"), "1234567890");
    // A Chinese input method's full-width digits are 0-9, so the stake reads as it shows; 三 is none.
    EXPECT_EQ(floatingMiniAmountFilter("２５０三"), "250");
}

TEST(FloatingMiniGameVocabulary, TheCardStripDrawsARedCardRedHoweverTheServerSpellsIt) {
    using namespace platform::ui;
    const std::tuple<std::string, Color> cases[] = {{"red", Color::red()},
                                                    {"Red", Color::red()},
                                                    {" RED ", Color::red()},
                                                    {"black", AppTheme::ink()}};
    for (const auto& [colour, drawn] : cases) {
        SCOPED_TRACE("color \"" + colour + "\"");
        // The executor is declared before the window that points to it, so it is destroyed after
        // it. Each spelling gets a fresh pair, and no state carries over.
        platform::MainExecutor executor;
        Window window(
            view<FloatingMiniCardStrip>(std::vector<PortalGameCard>{{"h9", "9", "heart", "\u2665", colour, true}}, 0),
            &executor);
        Inspector inspector(window, [&] { executor.runUntilIdle(); });
        inspector.settle();
        // The rank's text colour.
        std::function<const Element*(const Element&)> rank = [&](const Element& e) -> const Element* {
            // Searches depth first for the text that is exactly the rank. The function is stored
            // under a name so that it can call itself on the children.
            if (e.kind() == NodeKind::text && e.ownText() == "9") return &e;
            for (const auto& c : e.children)
                if (auto found = rank(*c)) return found;
            return nullptr;
        };
        const Element* shown = rank(window.root());
        // Ends the test here when the rank was not drawn, since the next line would go through a
        // null pointer.
        ASSERT_NE(shown, nullptr);
        const Modifier* style = shown->node->lastModifier(ModifierKind::foregroundStyle);
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->style, ShapeStyle(drawn));
    }
}

TEST(FloatingMiniCardPanels, TheRoundControlsAimAtTheJoinableTableAndPriceTheirActions) {
    PortalGameSnapshot s;
    s.kind = PortalGameKind::zhajinhua;
    s.roundID = 812;
    s.minAmount = 100;
    s.maxAmount = 1000;
    s.anteStep = 50;
    s.amount = 50;
    // Neither a table nor an action offers a join yet, so the target is the round itself, 812,
    // until a table is selected.
    EXPECT_FALSE(FloatingMiniRoundControls::canJoin(s));
    EXPECT_EQ(FloatingMiniRoundControls::targetRoundID(s), 812);
    s.selectedTableID = 5;
    EXPECT_EQ(FloatingMiniRoundControls::targetRoundID(s), 5);
    // The second table wins on its action word alone, ahead of both the selected table 5 and the
    // round 812.
    s.tables = {{.roundID = 30, .ante = 70, .action = "Join"}, {.roundID = 31, .ante = 80, .action = "join"}};
    EXPECT_TRUE(FloatingMiniRoundControls::canJoin(s)) << "only the exact word makes a table joinable";
    EXPECT_EQ(FloatingMiniRoundControls::targetRoundID(s), 31);
    s.tables = {{.roundID = 30, .ante = 70}, {.roundID = 31, .ante = 80, .selected = true}};
    s.actions = {{.key = "JOIN"}};
    EXPECT_TRUE(FloatingMiniRoundControls::canJoin(s)) << "an action's join counts in any case";

    // The step of 50 binds showhand, where 150 passes and 120 does not. Ten-and-a-half looks only
    // at the limits, so 120 passes and 1001 fails by one.
    EXPECT_TRUE(FloatingMiniRoundControls::amountValid(PortalGameKind::showhand, s, 150));
    EXPECT_FALSE(FloatingMiniRoundControls::amountValid(PortalGameKind::showhand, s, 120));
    EXPECT_TRUE(FloatingMiniRoundControls::amountValid(PortalGameKind::tenhalf, s, 120));
    EXPECT_FALSE(FloatingMiniRoundControls::amountValid(PortalGameKind::tenhalf, s, 1001));

    const PortalGameAction call{.key = "Call"}, join{.key = "join"}, bet{.key = "bet", .amount = 300};
    // The call has no amount of its own, so zhajinhua prices it at the selected table's ante, 80.
    // Showhand sends 0, a join at ten-and-a-half sends the typed 450, and the bet keeps the 300 it
    // came with.
    EXPECT_EQ(FloatingMiniRoundControls::actionAmount(PortalGameKind::zhajinhua, s, call, 0), 80);
    EXPECT_EQ(FloatingMiniRoundControls::actionAmount(PortalGameKind::showhand, s, call, 0), 0);
    EXPECT_EQ(FloatingMiniRoundControls::actionAmount(PortalGameKind::tenhalf, s, join, 450), 450);
    EXPECT_EQ(FloatingMiniRoundControls::actionAmount(PortalGameKind::zhajinhua, s, bet, 0), 300);
    // With the tables gone, the same call falls back to the snapshot's amount, 50.
    s.tables.clear();
    EXPECT_EQ(FloatingMiniRoundControls::actionAmount(PortalGameKind::zhajinhua, s, call, 0), 50);

    const PortalGameAction fold{.key = "fold", .destructive = true},
        leave{.key = "leave", .requiresConfirmation = true};
    // A destructive fold is asked about at zhajinhua but not at showhand, whereas an action that
    // itself requires confirmation is asked about there too.
    EXPECT_TRUE(FloatingMiniRoundControls::actionNeedsConfirmation(PortalGameKind::zhajinhua, s, fold));
    EXPECT_FALSE(FloatingMiniRoundControls::actionNeedsConfirmation(PortalGameKind::showhand, s, fold));
    EXPECT_TRUE(FloatingMiniRoundControls::actionNeedsConfirmation(PortalGameKind::showhand, s, leave));
    EXPECT_FALSE(FloatingMiniRoundControls::actionNeedsConfirmation(PortalGameKind::zhajinhua, s, call));
    s.foldConfirm = true;
    EXPECT_FALSE(FloatingMiniRoundControls::actionNeedsConfirmation(PortalGameKind::zhajinhua, s, fold))
        << "the server already waits for the fold to be confirmed";

    s.actions.clear();
    // Join, start and status are absent from the zhajinhua list, whatever their case. Seven other
    // keys remain: showhand shows seven actions, ten-and-a-half six and zhajinhua five, in the
    // snapshot's order.
    for (const char* key : {"join", "Start", "call", "STATUS", "raise", "fold", "peek", "open", "x1", "x2"})
        s.actions.push_back({.key = key});
    std::vector<std::string> shown;
    for (const auto& action : FloatingMiniRoundControls::visibleActions(PortalGameKind::zhajinhua, s))
        shown.push_back(action.key);
    EXPECT_EQ(shown, (std::vector<std::string>{"call", "raise", "fold", "peek", "open"}));
    EXPECT_EQ(FloatingMiniRoundControls::visibleActions(PortalGameKind::showhand, s).size(), 7u);
    EXPECT_EQ(FloatingMiniRoundControls::visibleActions(PortalGameKind::tenhalf, s).size(), 6u);
    EXPECT_EQ(FloatingMiniRoundControls::typedAmount("+250"), 250);
    EXPECT_EQ(FloatingMiniRoundControls::typedAmount("２５０"), 0) << "the field never holds full-width digits";
    EXPECT_EQ(FloatingMiniRoundControls::typedAmount(""), 0);
}

TEST(FloatingMiniCardPanels, TheChatCardSendsTheRoundAndAsksForAFoldOnlyOnce) {
    PortalGameSnapshot s;
    s.selectedTableID = 9;
    EXPECT_EQ(FloatingMiniZhajinhuaTelegramCard::roundID(s), 9);
    // Here the round's number comes before the selected table, the reverse of
    // FloatingMiniRoundControls::targetRoundID, where the table's 5 beat the round's 812. The two
    // must not be swapped for each other.
    s.roundID = 42;
    EXPECT_EQ(FloatingMiniZhajinhuaTelegramCard::roundID(s), 42);
    const FloatingMiniZhaOverlayAction fold{.key = "FOLD", .requiresConfirmation = true};
    const FloatingMiniZhaOverlayAction call{.key = "call"};
    EXPECT_TRUE(FloatingMiniZhajinhuaTelegramCard::needsConfirmation(s, fold));
    EXPECT_FALSE(FloatingMiniZhajinhuaTelegramCard::needsConfirmation(s, call));
    // Once the snapshot says the fold awaits its confirmation, the next press is that
    // confirmation, so asking again would make the member confirm twice.
    s.foldConfirm = true;
    EXPECT_FALSE(FloatingMiniZhajinhuaTelegramCard::needsConfirmation(s, fold));
}

TEST(FloatingMiniWheelHorsePanels, TheWheelHeadlinesItsLatestBatchAndListsTwo) {
    PortalLuckySpinResult result;
    EXPECT_EQ(FloatingMiniLuckyPanel::resultLabel(result), "已完成抽奖");
    // Without a featured stop, the last stop of the batch gives the headline, not the first.
    result.stops = {PortalLuckyStop{.label = "幸运草"}, PortalLuckyStop{.label = "头奖"}};
    EXPECT_EQ(FloatingMiniLuckyPanel::resultLabel(result), "头奖");
    result.featured = PortalLuckyStop{.label = ""};
    EXPECT_EQ(FloatingMiniLuckyPanel::resultLabel(result), "") << "a featured stop wins even without a label";

    PortalLuckySnapshot s;
    EXPECT_EQ(FloatingMiniLuckyPanel::recentLines(s, "en_US"), "");
    // Five spins are stored and the first two in the list are shown. Only the first has a free
    // spin, so the second line leaves that part out instead of showing a 0.
    for (int i = 1; i <= 5; ++i)
        s.recent.push_back(PortalLuckyHistory{.id = "lucky-" + std::to_string(i),
                                              .spinCount = i,
                                              .freeSpinCount = i == 1 ? 1 : 0,
                                              .costAmount = 2000 * i,
                                              .silverGain = 1200,
                                              .rewards = {}});
    EXPECT_EQ(FloatingMiniLuckyPanel::recentLines(s, "en_US"),
              "1 抽 · 免费 1 抽 · 获得 1,200 · 消耗 2,000\n2 抽 · 获得 1,200 · 消耗 4,000");
}

TEST(FloatingMiniWheelHorsePanels, CareIsOfferedForALivingAdoptedHorseWithSomeLeftToday) {
    PortalHorseSnapshot s;
    s.horse.name = "赤兔";
    // The first number is the day's limit and the second what was used. The limit counts as at
    // least 1 and the result never drops below 0, so 5 used of 3 leaves 0.
    EXPECT_EQ(FloatingMiniHorsePanel::left(0, 0), 1) << "a limit of 0 counts as 1";
    EXPECT_EQ(FloatingMiniHorsePanel::left(0, 1), 0);
    EXPECT_EQ(FloatingMiniHorsePanel::left(3, 5), 0);
    // The last two numbers are again limit and use: 2 of 3 leaves one, 3 of 3 leaves none.
    EXPECT_TRUE(FloatingMiniHorsePanel::canCare(s, false, 3, 2));
    EXPECT_FALSE(FloatingMiniHorsePanel::canCare(s, false, 3, 3));
    EXPECT_FALSE(FloatingMiniHorsePanel::canCare(s, true, 3, 0)) << "busy";
    s.horse.isDead = true;
    EXPECT_FALSE(FloatingMiniHorsePanel::canCare(s, false, 3, 0));
    // A default profile replaces the dead horse, so this refusal comes from having no horse and
    // not from the death mark set above.
    s.horse = PortalHorseProfile{};
    EXPECT_FALSE(FloatingMiniHorsePanel::canCare(s, false, 3, 0)) << "no horse adopted yet";
}

TEST(FloatingMiniCardPanels, AnAmountThatKeepsTheButtonsOffSaysWhy) {
    struct Case {
        PortalGameKind kind;
        std::int64_t minAmount, maxAmount, anteStep, typed;
        const char* hint;
    };
    // An empty hint means the amount is accepted. A step of 0 or 1 drops the multiple clause.
    // Between -90 and -10 no multiple of 100 exists, but from -150 on -100 fits, so rounding must
    // hold for negative limits. At INT64_MIN the nearest higher multiple ends in 800, past the
    // maximum ending in 803, and finding that must not overflow. Ten-and-a-half ignores the step,
    // and a minimum above the maximum leaves no amount at all.
    for (const Case& c : {
             Case{PortalGameKind::zhajinhua, 100, 1000, 50, 150, ""},
             Case{PortalGameKind::zhajinhua, 100, 1000, 50, 120, "底注须在 100 – 1,000 之间，且为 50 的倍数"},
             Case{PortalGameKind::showhand, 100, 1000, 1, 5000, "底注须在 100 – 1,000 之间"},
             Case{PortalGameKind::showhand, 100, 1000, 0, 0, "底注须在 100 – 1,000 之间"},
             // No multiple of the step lies between the limits: no stake the member could type.
             Case{PortalGameKind::zhajinhua, 950, 990, 100, 950, "当前牌桌没有符合步长的底注"},
             Case{PortalGameKind::showhand, -90, -10, 100, 0, "当前牌桌没有符合步长的底注"},
             Case{PortalGameKind::showhand, -150, -10, 100, 0, "底注须在 -150 – -10 之间，且为 100 的倍数"},
             Case{PortalGameKind::zhajinhua, INT64_MIN, INT64_MIN + 5, 100, 0, "当前牌桌没有符合步长的底注"},
             Case{PortalGameKind::tenhalf, 100, 500, 100, 120, ""},
             Case{PortalGameKind::tenhalf, 100, 500, 100, 50, "金额须在 100 – 500 之间"},
             Case{PortalGameKind::tenhalf, 500, 100, 1, 300, "当前牌桌没有可用的金额"},
         }) {
        PortalGameSnapshot s;
        s.kind = c.kind;
        s.minAmount = c.minAmount;
        s.maxAmount = c.maxAmount;
        s.anteStep = c.anteStep;
        EXPECT_EQ(FloatingMiniRoundControls::amountHint(c.kind, s, c.typed, "en_US"), c.hint)
            << c.minAmount << ".." << c.maxAmount << " step " << c.anteStep << " typed " << c.typed;
    }
}

}  // namespace floating_mini_game_vocabulary_tests
