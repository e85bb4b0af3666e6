/*
 * Checks how a portal game reply in JSON becomes a PortalGameSnapshot, and how phase and action
 * words become display labels. Most tests send a reply text through the parse helper, which fixes
 * the base URL and the locale, and compare the result with literal values. One long reply covers
 * many fields together, while the short ones isolate a fallback, a default or a malformed value.
 * The label and kind tests at the end call their functions directly. The tests share only constant
 * data, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "VarnuIOS/model/portal/GameLabels.h"
#include "VarnuIOS/model/portal/PortalParsers.h"

namespace varnu {
namespace portal_game_snapshot_tests {
namespace {

using platform::JSON;

// The URL is parsed on the first call and then reused through the static. The result is
// dereferenced unchecked, so the literal has to stay a parsable URL.
const platform::URL& portalBase() {
    static const platform::URL base = *platform::URL::parse("https://portal.example");
    return base;
}

// The kind matters because some rules depend on it, such as the table built for tenhalf. Tests
// that leave it out run as zhajinhua. The text must be well-formed JSON, since malformed values
// are tested inside valid documents.
PortalGameSnapshot parse(const std::string& text, PortalGameKind kind = PortalGameKind::zhajinhua) {
    return parseGameSnapshot(JSON::parse(text), kind, portalBase(), "en_US");
}

// A zhajinhua table in the middle of a round, as the portal sends it.
constexpr const char* kZhajinhuaReply = R"({
  "ok": true,
  "result": {"message": "已跟注"},
  "game": {
    "active": 1, "roundId": "88", "phase": "betting", "roundNo": 12, "deadlineAtMs": 1765987200000,
    "amount": 200, "pot": "1,000", "revision": "r-9",
    "limits": {"minAnte": 100, "maxAnte": 5000, "anteStep": 50},
    "tables": [
      {"roundId": 88, "phaseLabel": "", "phase": "in-progress", "ante": 200, "playerCount": 3, "pot": 600,
       "joined": 1, "selected": true},
      {"roundId": 89, "phase": "signup", "ante": "500", "playerCount": "1", "maxPlayers": 5, "canJoin": 1}
    ],
    "actionMeta": [{"key": "raise", "label": "加注 400", "amount": 400, "confirm": 0},
                   {"key": "status", "label": "x"}],
    "actions": ["call", "raise", "Fold", "status"],
    "events": [{"id": "e1", "label": "alice 跟注", "actorName": "alice", "amount": 200, "total": "600.5"},
               {"label": "no id"}],
    "emotes": [{"key": "laugh", "icon": "😂", "label": "笑"}, {"key": ""}],
    "cloudLines": [{"id": "c1", "line": "快点吧", "sentAtMs": "1765987100000"}, {"id": "c2"}],
    "self": {"joined": 1, "seen": 1, "isTurn": true, "handTypeLabel": "对子", "hand": "AA5",
             "cards": [{"rank": "A", "suit": "heart"}, {"rank": "A", "suit": "spade"}, {"rank": "5", "suit": "club"}]},
    "players": [
      {"userId": 101, "displayName": "alice", "bet": 200, "status": "called", "isSelf": 1, "avatarUrl": "/avatars/a.png"},
      {"telegramUserId": "202", "nickname": "bob", "betAmount": 200, "isTurn": 1, "alive": 1},
      {"accountId": 303, "status": "fold", "alive": 0}
    ],
    "history": [{"roundId": 87, "winner": "bob", "pot": 1200, "winnerReturn": 1140, "rake": 60, "selfDelta": -200}],
    "showhandConfirmations": {"confirmed": 1, "required": 2},
    "autoStart": {"enabled": 1, "amount": 300, "remainingRounds": 4, "runningRoundId": 88, "lastError": ""}
  },
  "autoSignup": {"enabled": 1, "minAmount": 200, "remainingRounds": "3"}
})";

// The expected values below are tied to the reply text above, so a change to one needs a matching
// change to the other. The reply mixes numbers, numeric texts and 0/1 flags on purpose of
// coverage: "88" and 12 both have to arrive as integers.
TEST(PortalGameSnapshotTests, ReadsARunningZhajinhuaTable) {
    const auto s = parse(kZhajinhuaReply);
    EXPECT_EQ(s.kind, PortalGameKind::zhajinhua);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.roundID, 88);
    EXPECT_EQ(s.selectedTableID, 88);
    EXPECT_EQ(s.phase, "进行中");
    EXPECT_EQ(s.roundNo, 12);
    // A millisecond timestamp of this size does not fit in 32 bits, so the field has to stay 64
    // bits wide.
    EXPECT_EQ(s.deadlineAtMilliseconds, 1765987200000);
    EXPECT_EQ(s.amount, 200);
    EXPECT_EQ(s.pot, 0);  // "1,000" is no strict decimal
    EXPECT_EQ(s.minAmount, 100);
    EXPECT_EQ(s.maxAmount, 5000);
    EXPECT_EQ(s.anteStep, 50);
    EXPECT_EQ(s.revision, "r-9");

    ASSERT_EQ(s.tables.size(), 2u);
    // The empty phaseLabel is passed over and "in-progress" is translated instead. The reply gives
    // no maxPlayers for this table, so 6 is the default.
    EXPECT_EQ(s.tables[0], (PortalGameTable{88, "进行中", 200, 3, 6, 600, "joined", true}));
    // Numeric texts count here too: "500" and "1" become 500 and 1. The missing pot becomes 0, and
    // canJoin gives the action "join".
    EXPECT_EQ(s.tables[1], (PortalGameTable{89, "报名中", 500, 1, 5, 0, "join", false}));

    // Entries from actionMeta come first, then the words from actions that are not there yet.
    // "raise" is in both and appears once, "status" is dropped from both, so raise, call and Fold
    // remain.
    ASSERT_EQ(s.actions.size(), 3u);
    EXPECT_EQ(s.actions[0], (PortalGameAction{"raise", "加注 400", 400, false, false}));
    EXPECT_EQ(s.actions[1], (PortalGameAction{"call", "跟注", 0, false, false}));
    // A bare word has no metadata, yet Fold still gets both flags set, the first of which is the
    // destructive one. The key keeps the spelling of the reply.
    EXPECT_EQ(s.actions[2], (PortalGameAction{"Fold", "弃牌", 0, true, true}));

    // The event without an id is dropped. The remaining one names no type and gets "action", and
    // its total is read from the text "600.5" with the fraction kept.
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].type, "action");
    EXPECT_DOUBLE_EQ(s.events[0].total, 600.5);
    // An emote with an empty key is dropped, as is the cloud line below that has an id but no
    // text.
    ASSERT_EQ(s.emotes.size(), 1u);
    EXPECT_EQ(s.emotes[0], (PortalGameEmote{"laugh", "😂", "笑"}));
    ASSERT_EQ(s.cloudLines.size(), 1u);
    EXPECT_EQ(s.cloudLines[0].sentAtMilliseconds, 1765987100000);
    // The reply names no sender for this line, so the default name is used.
    EXPECT_EQ(s.cloudLines[0].senderName, "社区玩家");

    EXPECT_EQ(s.handStatus, "对子");
    EXPECT_EQ(s.selfHand, "AA5");
    ASSERT_EQ(s.selfCards.size(), 3u);
    EXPECT_EQ(s.selfCards[0].symbol, "♥");
    EXPECT_EQ(s.selfCards[0].color, "red");
    // The reply has no card count for the player, and the result matches the three cards listed.
    EXPECT_EQ(s.selfCardCount, 3);
    EXPECT_TRUE(s.selfJoined);
    EXPECT_TRUE(s.selfSeen);
    EXPECT_TRUE(s.selfIsTurn);
    EXPECT_FALSE(s.selfIsDealer);

    ASSERT_EQ(s.players.size(), 3u);
    // The id joins the user's id and the position in the list, so user 101 at index 0 gives
    // "player-101-0". The id may come from userId or, as for the second player, from
    // telegramUserId.
    EXPECT_EQ(s.players[0].id, "player-101-0");
    ASSERT_TRUE(s.players[0].avatarURL.has_value());
    // The reply holds only the path "/avatars/a.png", which is resolved against the base URL given
    // to the parser.
    EXPECT_EQ(s.players[0].avatarURL->absoluteString(), "https://portal.example/avatars/a.png");
    EXPECT_EQ(s.players[1].id, "player-202-1");
    // This player has no "bet" key; the value comes from "betAmount".
    EXPECT_EQ(s.players[1].bet, 200);
    EXPECT_TRUE(s.players[2].folded);
    // The game names no current player, so the name is taken from the player whose isTurn is set.
    EXPECT_EQ(s.currentPlayerName, "bob");

    ASSERT_EQ(s.history.size(), 1u);
    EXPECT_EQ(s.history[0].title, "炸金花 #87 · 🏆 bob");
    // The sign in the summary is the typographic minus (U+2212), not an ASCII hyphen, so the two
    // strings differ if it is retyped.
    EXPECT_EQ(s.history[0].summary, "我的结算 −200");

    EXPECT_EQ(s.actionMessage, "已跟注");
    // The settings come from the top level of the reply, because the game object has none. Its own
    // minAmount of 200 beats the limit of 100, while the missing maximum is filled with maxAnte,
    // 5000.
    EXPECT_EQ(s.autoSignup, (PortalGameAutoSignup{true, 200, 5000, 3, 100, ""}));
    EXPECT_EQ(s.showhandConfirmed, 1);
    EXPECT_EQ(s.showhandRequired, 2);
    EXPECT_EQ(s.autoStart, (PortalGameAutoStart{true, 300, 4, 100, 88, ""}));
}

// Comparing with a default-constructed snapshot ties the parser's defaults to those of the struct.
// The literals below pin the values themselves, which the comparison alone would not notice if
// both changed together.
TEST(PortalGameSnapshotTests, ReplyWithoutGameGivesDefaults) {
    const auto s = parse("{}", PortalGameKind::showhand);
    PortalGameSnapshot expected;
    expected.kind = PortalGameKind::showhand;
    EXPECT_EQ(s, expected);
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.phase, "等待开局");
    EXPECT_EQ(s.minAmount, 100);
    EXPECT_EQ(s.maxAmount, 10000);
    EXPECT_EQ(s.anteStep, 100);
    EXPECT_EQ(s.autoSignup, (PortalGameAutoSignup{false, 100, 10000, 0, 100, ""}));
    EXPECT_EQ(s.autoStart, (PortalGameAutoStart{false, 100, 0, 100, 0, ""}));
}

// JSON booleans count as numbers here, but texts do not: true sets the flag while "true" and "1"
// leave it off. For selfJoined, a set isSelf is enough even when joined is false.
TEST(PortalGameSnapshotTests, FlagsTakeOnlyNumbers) {
    EXPECT_FALSE(parse(R"({"game":{"active":"true"}})").active);
    EXPECT_TRUE(parse(R"({"game":{"active":true}})").active);
    EXPECT_TRUE(parse(R"({"game":{"self":{"joined":false,"isSelf":true}}})").selfJoined);
    EXPECT_FALSE(parse(R"({"game":{"self":{"joined":"1"}}})").selfJoined);
}

// Readable steps below 1 are raised to 1, so 0 and -5 both give 1. An unreadable "x" takes the
// default of 100 instead. The step is pasted in as raw JSON, which is why the text cases carry
// their own quotes.
TEST(PortalGameSnapshotTests, AnteStepIsNeverUnderOne) {
    struct Case {
        const char* step;
        std::int64_t result;
    } cases[] = {{"0", 1}, {"-5", 1}, {"1", 1}, {"2", 2}, {R"("250")", 250}, {R"("x")", 100}};
    for (const auto& c : cases)
        EXPECT_EQ(parse(std::string(R"({"game":{"limits":{"anteStep":)") + c.step + "}}}").anteStep, c.result) << c.step;
}

// With no tables the selected id falls back to roundId, ante stands in for a missing amount, and
// minAmount and maxAmount serve when the ante limits are absent. The limits then also bound the
// auto signup.
TEST(PortalGameSnapshotTests, FallbacksBetweenFields) {
    const auto s = parse(R"({"game":{"roundId":7,"ante":50,"limits":{"minAmount":"300","maxAmount":900}}})");
    EXPECT_EQ(s.selectedTableID, 7);
    EXPECT_EQ(s.amount, 50);
    EXPECT_EQ(s.minAmount, 300);
    EXPECT_EQ(s.maxAmount, 900);
    EXPECT_EQ(s.autoSignup.minAmount, 300);
    EXPECT_EQ(s.autoSignup.maxAmount, 900);
    // Only a missing amount lets ante in. A present 0 is a real value and wins over 500.
    EXPECT_EQ(parse(R"({"game":{"amount":0,"ante":500}})").amount, 0);
    // The game's own autoSignup wins over the reply's.
    EXPECT_EQ(parse(R"({"game":{"autoSignup":{"maxRounds":5}},"autoSignup":{"maxRounds":9}})").autoSignup.maxRounds, 5);
    // An autoSignup that is no object does not block the fallback, so the reply's 9 is used.
    EXPECT_EQ(parse(R"({"game":{"autoSignup":"x"},"autoSignup":{"maxRounds":9}})").autoSignup.maxRounds, 9);
    // The current player's name comes from the game first.
    EXPECT_EQ(parse(R"({"game":{"currentPlayerName":"zed","players":[{"name":"a","isCurrent":1}]}})").currentPlayerName,
              "zed");
    EXPECT_EQ(parse(R"({"game":{"players":[{"name":"a"},{"name":"b","isTurn":1}]}})").currentPlayerName, "b");
}

// A non-empty phaseLabel is shown as it stands, even beside a known phase. Otherwise the phase
// word is translated, an unknown word such as "Lobby" is passed through, and null or a number
// gives the default label.
TEST(PortalGameSnapshotTests, PhaseLabelComesFromLabelThenPhase) {
    struct Case {
        const char* game;
        const char* phase;
    } cases[] = {
        {R"({"phaseLabel":"","phase":null})", "等待开局"},
        {R"({"phaseLabel":"结算中啦","phase":"dealing"})", "结算中啦"},
        {R"({"phaseLabel":"","phase":" Dealer-Draw "})", "庄家抓牌中"},
        {R"({"phase":"Lobby"})", "Lobby"},
        {R"({"phase":7})", "等待开局"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(std::string(R"({"game":)") + c.game + "}").phase, c.phase) << c.game;
}

// A tenhalf reply may describe a running round without listing tables, and the parser then builds
// one from the game's own fields. That needs a set active flag and a non-zero roundId.
TEST(PortalGameSnapshotTests, TenhalfRunningRoundBecomesItsOwnTable) {
    const std::string reply = R"({"game":{"active":1,"roundId":7,"phase":"player_turn","amount":300,"pot":900,
        "players":[{"name":"a"},{"name":"b"}],"actions":["hit","join"],"limits":{}}})";
    const auto tenhalf = parse(reply, PortalGameKind::tenhalf);
    ASSERT_EQ(tenhalf.tables.size(), 1u);
    // The player count is the length of the players list, 2. The empty limits leave the maximum at
    // 10, and the table is marked as selected.
    EXPECT_EQ(tenhalf.tables[0], (PortalGameTable{7, "玩家操作中", 300, 2, 10, 900, "join", true}));
    // The same reply under another kind must not gain a table.
    EXPECT_TRUE(parse(reply, PortalGameKind::zhajinhua).tables.empty());

    struct Case {
        const char* game;
        std::size_t tables;
        const char* action;
    } cases[] = {
        {R"({"active":1,"roundId":7,"self":{"isSelf":1}})", 1, "joined"},
        {R"({"active":1,"roundId":7,"actions":["join",3]})", 1, "spectate"},
        {R"({"active":1,"roundId":7,"limits":{"maxPlayers":4}})", 1, "spectate"},
        {R"({"active":0,"roundId":7})", 0, ""},
        {R"({"active":1,"roundId":0})", 0, ""},
        {R"({"active":"1","roundId":7})", 0, ""},
        {R"({"active":1,"roundId":7,"tables":[]})", 1, "spectate"},
    };
    // The stray 3 in one case empties the action list, so its "join" is lost and the table offers
    // only "spectate". An active of "1" is a text and counts as off, and an empty tables array
    // still gets the built table.
    for (const auto& c : cases) {
        const auto s = parse(std::string(R"({"game":)") + c.game + "}", PortalGameKind::tenhalf);
        // The assertion ends the test on a wrong size, so the element access below never reaches
        // into an empty list.
        ASSERT_EQ(s.tables.size(), c.tables) << c.game;
        if (c.tables) {
            EXPECT_EQ(s.tables[0].action, c.action) << c.game;
        }
    }
    EXPECT_EQ(parse(R"({"game":{"active":1,"roundId":7,"limits":{"maxPlayers":4}}})", PortalGameKind::tenhalf)
                  .tables[0]
                  .maxPlayers,
              4);
}

// The order decides when several flags are set: canJoin with joined gives "join". With no usable
// flag the action is "select", which includes canJoin as the text "1".
TEST(PortalGameSnapshotTests, TableActionPrefersJoinThenJoinedThenSpectate) {
    struct Case {
        const char* table;
        const char* action;
    } cases[] = {
        {R"({"canJoin":1,"joined":1})", "join"},
        {R"({"joined":true,"canSpectate":1})", "joined"},
        {R"({"canSpectate":1})", "spectate"},
        {R"({"canSpectate":false})", "select"},
        {R"({"canJoin":"1"})", "select"},
    };
    for (const auto& c : cases) EXPECT_EQ(PortalGameTable::fromJSON(JSON::parse(c.table)).action, c.action) << c.table;
}

TEST(PortalGameSnapshotTests, ActionWordsAreDeduplicatedCaseInsensitively) {
    const auto plain = parse(R"({"game":{"actions":["Fold","fold","status","raise"]}})");
    // "fold" repeats "Fold" and the first spelling is kept, while "status" is no action. Four
    // words thus leave two.
    ASSERT_EQ(plain.actions.size(), 2u);
    EXPECT_EQ(plain.actions[0], (PortalGameAction{"Fold", "弃牌", 0, true, true}));
    EXPECT_EQ(plain.actions[1], (PortalGameAction{"raise", "加注", 0, false, false}));

    const auto meta = parse(R"({"game":{"actionMeta":[{"key":"RAISE","destructive":1}],"actions":["raise","peek"]}})");
    ASSERT_EQ(meta.actions.size(), 2u);
    // The metadata entry keeps its key "RAISE" and blocks the later "raise". Its missing label is
    // filled from the translated word.
    EXPECT_EQ(meta.actions[0], (PortalGameAction{"RAISE", "加注", 0, true, false}));
    EXPECT_EQ(meta.actions[1].key, "peek");
    // A stray element empties the whole list.
    EXPECT_TRUE(parse(R"({"game":{"actions":["call",3]}})").actions.empty());
    EXPECT_TRUE(parse(R"({"game":{"actionMeta":[{"key":"call"},"x"]}})").actions.empty());
}

// An array in place of the object leaves both counts at 0, while the neighbouring fields are still
// read.
TEST(PortalGameSnapshotTests, ShowhandConfirmationsNeedAnObject) {
    const auto s = parse(R"({"game":{"showhandActive":1,"showhandTarget":"800","showhandConfirmations":[1,2]}})");
    EXPECT_TRUE(s.showhandActive);
    EXPECT_EQ(s.showhandTarget, 800);
    EXPECT_EQ(s.showhandConfirmed, 0);
    EXPECT_EQ(s.showhandRequired, 0);
}

TEST(PortalGameSnapshotTests, DealerHandIsRead) {
    const auto s = parse(R"({"game":{"dealer":{"displayName":"庄家","cardViews":[{"rank":"K","suit":"diamond"}],
                                                "cardCount":2,"total":9.5}}})",
                         PortalGameKind::tenhalf);
    EXPECT_EQ(s.dealer, "庄家");
    ASSERT_EQ(s.dealerCards.size(), 1u);
    EXPECT_EQ(s.dealerCards[0].id, "diamond-K-0");
    // The reported count wins over the number of visible cards: one card is listed, but the dealer
    // holds 2.
    EXPECT_EQ(s.dealerCardCount, 2);
    // The total is kept as text, and the JSON number 9.5 must not gain trailing zeros.
    EXPECT_EQ(s.dealerTotal, "9.5");
}

// Words are matched after trimming, ignoring case and treating "-" like "_", so "Dealer-Draw" and
// " dealer_draw \n" meet. Unknown words come back trimmed with their case kept, and blank ones
// give the fallback.
TEST(GameLabelsTests, PhaseLabels) {
    struct Case {
        const char* word;
        const char* label;
    } cases[] = {
        {"waiting", "等待开局"},
        {"WAITING-FOR-START", "等待开局"},
        {"sign-up", "报名中"},
        {"registering", "报名中"},
        {"deal", "发牌中"},
        {" dealer_draw \n", "庄家抓牌中"},
        {"Dealer-Draw", "庄家抓牌中"},
        {"player_drawing", "玩家要牌中"},
        {"turn", "玩家操作中"},
        {"in-progress", "进行中"},
        {"active", "进行中"},
        {"comparing", "比牌中"},
        {"settling", "结算中"},
        {"Closed", "已结束"},
        {"canceled", "已取消"},
        {"paused", "已暂停"},
        {" Lobby ", "Lobby"},
        {"  ", "FB"},
        {"", "FB"},
        {"Settled", "已结束"},
    };
    for (const auto& c : cases) EXPECT_EQ(gamePhaseLabel(c.word, "FB"), c.label) << c.word;
}

// Matching ignores case, several words may share a label, and an unknown word such as "Dance" is
// returned unchanged.
TEST(GameLabelsTests, ActionLabels) {
    struct Case {
        const char* word;
        const char* label;
    } cases[] = {
        {"start", "开始"}, {"JOIN", "报名"}, {"peek", "看牌"}, {"view_hand", "查看暗牌"}, {"call", "跟注"},
        {"raise", "加注"}, {"check", "过牌"}, {"bet", "下注"}, {"showhand", "梭哈"},       {"open", "开牌"},
        {"showdown", "开牌"}, {"Fold", "弃牌"}, {"hit", "要牌"}, {"stand", "停牌"},        {"Dance", "Dance"},
    };
    for (const auto& c : cases) EXPECT_EQ(gameActionLabel(c.word), c.label) << c.word;
}

TEST(PortalGameKindTests, RawValuesRoundTripCaseSensitively) {
    // An unrecognised raw value yields an empty optional, which is unequal to any kind, so a kind
    // in the list that lacks a mapping fails here.
    for (PortalGameKind kind : allPortalGameKinds) EXPECT_EQ(portalGameKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(PortalGameKind::tenhalf), "tenhalf");
    EXPECT_FALSE(portalGameKindFromRawValue("Lucky").has_value());
    EXPECT_FALSE(portalGameKindFromRawValue("dice").has_value());
}

}  // namespace
}  // namespace portal_game_snapshot_tests
}  // namespace varnu
