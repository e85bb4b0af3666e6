/*
 * Checks how portal replies become seats, avatars, cards, hands, events, round histories,
 * automatic start settings and leaderboards. Each test parses short JSON texts, passes them to a
 * reader and compares the fields or display lines that come out. The seat and avatar tests share
 * one base address, and the history helper fixes the locale so that grouped amounts can be
 * compared as text. Much of the coverage concerns fallbacks: which key wins, what counts as
 * present, and whether a bad entry costs itself or the whole list.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "VarnuIOS/model/portal/ChatAvatarURL.h"
#include "VarnuIOS/model/portal/GameHandReaders.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"
#include "VarnuIOS/model/portal/PortalLeaderboardSnapshot.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"

namespace varnu {
namespace {

using platform::JSON;

// The trailing slash matters when relative addresses are resolved: "b.png" lands under /app/,
// while "/a.png" replaces the whole path. The static local is parsed once and outlives the
// returned reference.
const platform::URL& portalBase() {
    static const platform::URL base = *platform::URL::parse("https://portal.example/app/");
    return base;
}

// The index is the zero-based place of the seat in its list; the reader uses it for the id and for
// the default name and order.
PortalGamePlayer player(const char* text, std::int64_t index = 0) {
    return PortalGamePlayer::fromJSON(JSON::parse(text), index, portalBase());
}

// The id keeps the zero-based index 2, while the default name and the order count from one and
// show 3.
TEST(PortalGamePlayerTests, EmptySeatGetsDefaults) {
    const auto p = player("{}", 2);
    EXPECT_EQ(p.id, "player-unknown-2");
    EXPECT_EQ(p.name, "玩家3");
    EXPECT_EQ(p.order, 3);
    EXPECT_TRUE(p.alive);
    EXPECT_TRUE(p.handHidden);
    EXPECT_FALSE(p.folded);
    EXPECT_FALSE(p.avatarURL.has_value());
    EXPECT_EQ(p.bet, 0);
    EXPECT_EQ(p.status, "");
}

// Keys that are empty or not text are skipped. Names on the seat itself come before those of the
// nested user object, and a numbered default closes the chain.
TEST(PortalGamePlayerTests, NameComesFromTheFirstNonEmptyKey) {
    struct Case {
        const char* seat;
        const char* name;
    } cases[] = {
        {R"({"nickname":"nick"})", "nick"},
        {R"({"displayName":"","name":"nm","nickname":"nick"})", "nm"},
        {R"({"username":"user","user":{"displayName":"inner"}})", "user"},
        {R"({"displayName":3,"user":{"displayName":"inner"}})", "inner"},
        {R"({"user":"x"})", "玩家1"},
    };
    for (const auto& c : cases) EXPECT_EQ(player(c.seat).name, c.name) << c.seat;
}

// The first member key with a usable number other than 0 is taken. Digits in text are accepted,
// but not behind a blank: " 12" is passed over for accountId 9. A fraction is cut, and "-5" keeps
// its sign, hence the double dash. The index at the end keeps seats with the same or no member
// number apart.
TEST(PortalGamePlayerTests, IDSkipsZeroAndUnreadableMemberKeys) {
    struct Case {
        const char* seat;
        std::int64_t index;
        const char* id;
    } cases[] = {
        {R"({"userId":0,"telegramUserId":"4321"})", 1, "player-4321-1"},
        {R"({})", 3, "player-unknown-3"},
        {R"({"userId":" 12","accountId":9})", 0, "player-9-0"},
        {R"({"userId":12.7})", 0, "player-12-0"},
        {R"({"userId":"-5"})", 4, "player--5-4"},
        {R"({"userId":null,"telegramUserId":[1]})", 0, "player-unknown-0"},
    };
    for (const auto& c : cases) EXPECT_EQ(PortalGamePlayer::makeID(JSON::parse(c.seat), c.index), c.id) << c.seat;
}

// A missing alive key means alive, but a present null or word means not alive, and that alone
// makes the seat folded. An explicit folded of false does not overrule a fold status. The action
// is compared as a whole, and lastAction comes before status, so "raise" hides a "fold" behind it.
TEST(PortalGamePlayerTests, FoldedFollowsAliveFlagAndStatus) {
    struct Case {
        const char* seat;
        bool alive;
        bool folded;
    } cases[] = {
        {R"({"alive":"yes"})", false, true},
        {R"({"alive":null})", false, true},
        {R"({"alive":1,"status":"Folded"})", true, true},
        {R"({"status":"FOLD"})", true, true},
        {R"({"status":"已弃牌"})", true, true},
        {R"({"folded":false,"status":"fold"})", true, true},
        {R"({"status":"fold-out"})", true, false},
        {R"({"status":"not folded"})", true, false},
        {R"({"lastAction":"raise","status":"fold"})", true, false},
        {R"({"folded":1})", true, true},
        {R"({"handTypeLabel":"folded"})", true, true},
    };
    for (const auto& c : cases) {
        const auto p = player(c.seat);
        EXPECT_EQ(p.alive, c.alive) << c.seat;
        EXPECT_EQ(p.folded, c.folded) << c.seat;
    }
}

TEST(PortalGamePlayerTests, BetAndFlagsFollowTheirFallbacks) {
    EXPECT_EQ(player(R"({"streetBet":40})").bet, 40);
    // A readable 0 ends the search, so betAmount is not consulted. In the next case "x" is
    // unreadable and the search goes on to contribution, where digits in text are accepted.
    EXPECT_EQ(player(R"({"bet":0,"betAmount":50})").bet, 0);
    EXPECT_EQ(player(R"({"bet":"x","contribution":"70"})").bet, 70);
    // Paired flags are joined by or: isCurrent is 0 but isTurn is 1, and the same goes for seen
    // and holeCardViewed.
    const auto p = player(R"({"isCurrent":0,"isTurn":1,"seen":0,"holeCardViewed":true,"handHidden":0,"order":"9"})");
    EXPECT_TRUE(p.isCurrent);
    EXPECT_TRUE(p.seen);
    EXPECT_FALSE(p.handHidden);
    EXPECT_EQ(p.order, 9);
    // Flags do not accept digits in text, although order, just above, does.
    EXPECT_FALSE(player(R"({"isSelf":"1"})").isSelf);
}

// Presence decides, not usefulness: an empty or null avatarUrl blocks the avatar key behind it.
// Inside an avatar object the rule is looser, as a url that is not text gives way to src. Outer
// blanks and line breaks are trimmed, while inner blanks make the address unusable.
TEST(ChatAvatarURLTests, FirstPresentKeyDecides) {
    struct Case {
        const char* object;
        const char* url;  // null for none
    } cases[] = {
        {R"({"avatarUrl":"/a.png"})", "https://portal.example/a.png"},
        {R"({"avatar_url":"b.png"})", "https://portal.example/app/b.png"},
        {R"({"avatar":{"url":" https://cdn.example/c.png \n"}})", "https://cdn.example/c.png"},
        {R"({"photoUrl":{"src":"d.png"}})", "https://portal.example/app/d.png"},
        {R"({"avatarUrl":"","avatar":"e.png"})", nullptr},
        {R"({"avatarUrl":null,"avatar":"e.png"})", nullptr},
        {R"({"avatar":{"url":3,"src":"f.png"}})", "https://portal.example/app/f.png"},
        {R"({"avatar":"bad url with spaces"})", nullptr},
        {R"({})", nullptr},
    };
    for (const auto& c : cases) {
        auto url = chatAvatarURL(JSON::parse(c.object), portalBase());
        if (c.url) {
            // ASSERT leaves the test here, so the dereference below is not reached without a
            // value.
            ASSERT_TRUE(url.has_value()) << c.object;
            EXPECT_EQ(url->absoluteString(), c.url) << c.object;
        } else {
            EXPECT_FALSE(url.has_value()) << c.object;
        }
    }
}

// Without an id, one is made of suit, rank and index, with the suit spelled as received; an empty
// suit and rank at index 0 give "--0". Symbol and colour follow the suit without regard to case,
// fall back to a black spade, and give way to values in the reply. A missing faceUp means face up,
// but a present null, 0 or text means face down.
TEST(PortalGameCardTests, ReadsCardsWithTheirDefaults) {
    struct Case {
        const char* card;
        std::int64_t index;
        PortalGameCard expected;
    } cases[] = {
        // A red suit is red however the server spells it.
        {R"({"suit":"Heart","rank":"A"})", 0, {"Heart-A-0", "A", "Heart", "♥", "red", true}},
        {R"({"suit":"DIAMOND","rank":"2"})", 4, {"DIAMOND-2-4", "2", "DIAMOND", "♦", "red", true}},
        {R"({"suit":"heart","rank":"10"})", 1, {"heart-10-1", "10", "heart", "♥", "red", true}},
        {R"({"suit":"diamond","rank":"Q"})", 1, {"diamond-Q-1", "Q", "diamond", "♦", "red", true}},
        {R"({"suit":"club","rank":"9"})", 2, {"club-9-2", "9", "club", "♣", "black", true}},
        {R"({"suit":"spade"})", 0, {"spade--0", "", "spade", "♠", "black", true}},
        {R"({"id":"c7","symbol":"★","color":"gold","faceUp":null})", 3, {"c7", "", "", "★", "gold", false}},
        {R"({"faceUp":0})", 0, {"--0", "", "", "♠", "black", false}},
        {R"({"faceUp":"1"})", 0, {"--0", "", "", "♠", "black", false}},
    };
    for (const auto& c : cases) EXPECT_EQ(PortalGameCard::fromJSON(JSON::parse(c.card), c.index), c.expected) << c.card;
}

// The two readers can disagree on the same hand. A list with an entry that is not an object is
// useless for cards but can still be counted: cardViews [1,2] gives a count of 2, while the three
// cards come from the other list. An empty cardViews is still a valid list and stops the fallback.
// Without cardViews, cardCount goes before the length of cards.
TEST(GameHandReadersTests, CardsAndCountAcceptDifferentLists) {
    struct Case {
        const char* hand;
        std::size_t cards;
        std::int64_t count;
    } cases[] = {
        {R"({"cardViews":[1,2],"cards":[{"rank":"A"},{"rank":"K"},{"rank":"Q"}]})", 3, 2},
        {R"({"cardViews":[{"rank":"A"}],"cards":[{"rank":"K"},{"rank":"Q"}]})", 1, 1},
        {R"({"cards":[{"rank":"K"},"x"],"cardCount":"5"})", 0, 5},
        {R"({"cardViews":[],"cards":[{"rank":"K"}]})", 0, 0},
        {R"({"cards":"AK"})", 0, 0},
        {R"({})", 0, 0},
    };
    for (const auto& c : cases) {
        const JSON hand = JSON::parse(c.hand);
        EXPECT_EQ(gameCards(hand).size(), c.cards) << c.hand;
        EXPECT_EQ(gameCardCount(hand), c.count) << c.hand;
    }
}

// Numbers print without needless decimals, 21 but 7.5, and a value that is neither text nor number
// gives an empty text.
TEST(GameHandReadersTests, TotalTextPrefersLabelThenTextThenNumber) {
    struct Case {
        const char* hand;
        const char* text;
    } cases[] = {
        {R"({"total":21})", "21"},      {R"({"totalLabel":"","total":""})", ""}, {R"({"totalLabel":"爆牌","total":22})", "爆牌"},
        {R"({"total":"十点半"})", "十点半"}, {R"({"total":7.5})", "7.5"},          {R"({"total":[1]})", ""},
        {R"({})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(gameTotalText(JSON::parse(c.hand)), c.text) << c.hand;
}

// An entry without its identity is left out and its neighbours stay. For events that is the id,
// for emotes a key that is text, and for lines both an id and a line that is not empty.
TEST(PortalGameEventsTests, ListsDropEntriesWithoutIdentity) {
    const JSON events = JSON::parse(R"([{"id":"a","total":3},{"label":"x"},{"id":"c","total":"1e3","type":"win"}])");
    const auto read = PortalGameEvent::listFromJSON(&events);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].id, "a");
    EXPECT_DOUBLE_EQ(read[0].total, 3);
    EXPECT_EQ(read[1].type, "win");
    EXPECT_DOUBLE_EQ(read[1].total, 1000);
    // The text "1e3" above reads as 1000, but a leading blank makes the text unreadable and gives
    // 0; true counts as 1.
    const JSON badTotal = JSON::parse(R"([{"id":"a","total":" 3"},{"id":"b","total":true}])");
    EXPECT_DOUBLE_EQ(PortalGameEvent::listFromJSON(&badTotal)[0].total, 0);
    EXPECT_DOUBLE_EQ(PortalGameEvent::listFromJSON(&badTotal)[1].total, 1);

    const JSON emotes = JSON::parse(R"([{"key":"hi"},{"icon":"x"},{"key":5}])");
    const auto readEmotes = PortalGameEmote::listFromJSON(&emotes);
    ASSERT_EQ(readEmotes.size(), 1u);
    EXPECT_EQ(readEmotes[0], (PortalGameEmote{"hi", "💬", "台词"}));

    const JSON lines = JSON::parse(R"([{"id":"1","line":"go"},{"id":"2"},{"line":"x"},{"id":"3","line":"",
                                      "senderName":"s"}])");
    const auto readLines = PortalCloudLine::listFromJSON(&lines);
    ASSERT_EQ(readLines.size(), 1u);
    EXPECT_EQ(readLines[0].senderSource, "telegram");
    EXPECT_EQ(readLines[0].icon, "💬");

    // An entry that is not an object is treated more strictly than one without an id: it empties
    // the whole list.
    const JSON stray = JSON::parse(R"([{"id":"a"},7])");
    EXPECT_TRUE(PortalGameEvent::listFromJSON(&stray).empty());
}

PortalGameHistoryEntry history(const char* text, PortalGameKind kind = PortalGameKind::tenhalf, std::int64_t index = 0) {
    return PortalGameHistoryEntry::fromJSON(JSON::parse(text), index, kind, "en_US");
}

// Without a roundId the id falls back to the index and the title shows #0. The details then start
// at the winner, with no round number line. The cut shown is commission plus treasury, 40 + 20 =
// 60.
TEST(PortalGameHistoryTests, RoundWithoutIdUsesTheListIndex) {
    const auto h = history(R"({"winner":"bob","pot":1200,"winnerReturn":1140,"commission":40,"treasury":20})",
                           PortalGameKind::tenhalf, 4);
    EXPECT_EQ(h.id, "history-4");
    EXPECT_EQ(h.title, "#0 · bob");
    EXPECT_EQ(h.summary, "观战结算");
    EXPECT_FALSE(h.participated);
    EXPECT_EQ(h.details,
              (std::vector<std::string>{"🏆 赢家：bob", "奖池：1,200 银元", "赢家返还：1,140 银元", "抽水：60 银元"}));
}

// The player list decides participation: no entry is marked isSelf, so the selfDelta of 100 is not
// shown. The dealer stands in for the missing winner, and rake for the missing commission.
TEST(PortalGameHistoryTests, DetailedRoundWithoutTheMember) {
    const auto h = history(R"({"roundId":31,"dealer":"庄","rake":5,"selfDelta":100,"players":[
        {"displayName":"a","isWinner":1,"handType":"十点半","delta":300,
         "cards":[{"rank":"10","suit":"heart"},{"rank":"Q","suit":"spade"}]},
        {"name":"b","resultText":"惜败","delta":-1500}]})");
    EXPECT_EQ(h.id, "history-31");
    EXPECT_EQ(h.title, "#31 · 庄");
    EXPECT_EQ(h.summary, "观战结算");
    EXPECT_FALSE(h.participated);
    EXPECT_EQ(h.details, (std::vector<std::string>{
                             "牌局编号：#31", "🏆 赢家：庄", "奖池：0 银元", "赢家返还：0 银元", "抽水：5 银元",
                             "我的结算：未参与本局", "玩家明细",
                             "🏆 a · 获胜 · 十点半 · 牌面：10♥ Q♠ · +300 银元",
                             "b · 惜败 · −1,500 银元"}));
}

TEST(PortalGameHistoryTests, DetailedRoundWithTheMember) {
    const auto h = history(R"({"roundId":9,"winner":"me","selfDelta":-1500,"players":[
        {"displayName":"me","isSelf":1,"result":"获胜了","delta":-1500}]})",
                           PortalGameKind::zhajinhua);
    EXPECT_EQ(h.title, "炸金花 #9 · 🏆 me");
    EXPECT_EQ(h.summary, "我的结算 −1,500");
    EXPECT_TRUE(h.participated);
    EXPECT_EQ(h.details[5], "我的结算：−1,500 银元");
    EXPECT_EQ(h.details[7], "🏆 me · 获胜了 · −1,500 银元");
}

// Here the member's result comes from settlement.self, and no entry has to be marked isSelf.
// Entries from settlement.results get the points heading and no trophy, even for a winner. An
// entry without name or outcome is filled in with 玩家 and 已结算.
TEST(PortalGameHistoryTests, SettlementResultsGiveThePointsList) {
    const auto h = history(R"({"roundId":3,"settlement":{"self":{"delta":250},"results":[
        {"name":"a","total":"9.5","delta":250,"isWinner":1},{"delta":0}]}})");
    EXPECT_EQ(h.summary, "我的结算 +250");
    EXPECT_TRUE(h.participated);
    EXPECT_EQ(h.details, (std::vector<std::string>{"牌局编号：#3", "🏆 赢家：本局结算", "奖池：0 银元", "赢家返还：0 银元",
                                                   "抽水：0 银元", "我的结算：+250 银元", "玩家点数",
                                                   "a · 点数：9.5 · 获胜 · +250 银元", "玩家 · 已结算 · +0 银元"}));
}

TEST(PortalGameHistoryTests, RoundWithoutOwnResultHasNoOwnLine) {
    const auto h = history(R"({"roundId":3,"winner":"w"})");
    EXPECT_EQ(h.summary, "观战结算");
    EXPECT_FALSE(h.participated);
    // These are the five common lines; the member's own line is left out altogether, whereas a
    // round with a player list says that the member did not take part.
    EXPECT_EQ(h.details.size(), 5u);
    // A "selfDelta" key with any value counts as the member's result.
    const auto withNull = history(R"({"roundId":3,"selfDelta":null})");
    EXPECT_TRUE(withNull.participated);
    EXPECT_EQ(withNull.summary, "我的结算 +0");
}

// Commission plus treasury exceeds the 64-bit range, and the lowest 64-bit value has no positive
// counterpart. The test fixes the line count and the prefixes, not the total of the cut.
TEST(PortalGameHistoryTests, ExtremeFiguresDoNotStopTheReader) {
    const auto h = history(R"({"roundId":1,"commission":9223372036854775807,"treasury":10,
                               "selfDelta":-9223372036854775808})");
    EXPECT_EQ(h.details.size(), 6u);
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    EXPECT_EQ(h.details[4].rfind("抽水：", 0), 0u);
    EXPECT_EQ(h.summary.rfind("我的结算 −", 0), 0u);
}

// These lines use the plain hyphen for a loss, -1,500, unlike the true minus sign in the other
// history lines. Missing cards and a missing hand type get their own placeholder texts.
TEST(PortalGameHistoryTests, ShowhandPlayerLines) {
    struct Case {
        const char* entry;
        const char* line;
    } cases[] = {
        {R"({"displayName":"a","cards":[{"rank":"A","suit":"heart"},{"rank":"K","suit":"club"}],"handType":"对子",
            "contribution":2500,"delta":1200})",
         "a：A♥ K♣｜对子｜累计投入 2,500｜净结算 +1,200"},
        {R"({"name":"b","contribution":0,"delta":-1500})", "b：牌面未知｜未识别牌型｜累计投入 0｜净结算 -1,500"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gameHistoryPlayerLine(JSON::parse(c.entry), PortalGameKind::showhand, true, "en_US"), c.line);
}

TEST(PortalNumberTextTests, SignedAmountsUseTheTrueMinusSign) {
    EXPECT_EQ(signedAmountText(0, "en_US"), "+0");
    EXPECT_EQ(signedAmountText(1234567, "en_US"), "+1,234,567");
    EXPECT_EQ(signedAmountText(-1500, "zh_CN"), "−1,500");
    EXPECT_EQ(groupedInteger(-1500, "en_US"), "-1,500");
    // The escape takes exactly four hex digits, so the 9 after it already belongs to the number.
    // The lowest value must be shown without negating it in 64 bits, which would overflow.
    EXPECT_EQ(signedAmountText(INT64_MIN, "en_US"), "\u22129,223,372,036,854,775,808");
    // This figure is beyond what a double holds exactly; a detour through one would round it to
    // 100,000,000,000,000,000.
    EXPECT_EQ(signedAmountText(-99999999999999999, "en_US"), "\u221299,999,999,999,999,999");
}

// Amounts accept digits in text but flags do not, so enabled "1" stays false. The unreadable
// maxRounds becomes 100, and a lastError that is not text becomes empty.
TEST(PortalAutoStartTests, ReadsTheObjectOrDefaults) {
    const JSON object = JSON::parse(R"({"enabled":"1","amount":"500","remainingRounds":2,"maxRounds":"x",
                                        "runningRoundId":44,"lastError":"余额不足"})");
    EXPECT_EQ(PortalGameAutoStart::fromJSON(&object), (PortalGameAutoStart{false, 500, 2, 100, 44, "余额不足"}));
    EXPECT_EQ(PortalGameAutoStart::fromJSON(nullptr), PortalGameAutoStart{});
    const JSON numberError = JSON::parse(R"({"lastError":5})");
    EXPECT_EQ(PortalGameAutoStart::fromJSON(&numberError).lastError, "");
}

// An entry without any keys is kept as a row with defaults. An empty name still counts as present,
// so row 2 does not take its label "c"; row 3 has neither and gets 玩家. The netAmount "70" is text
// and reads as 0, and a board that is not an object becomes the default board.
TEST(PortalLeaderboardTests, ReadsBoardsRowsAndDefaults) {
    const auto snapshot = PortalLeaderboardSnapshot::fromJSON(JSON::parse(R"({"leaderboards":{
        "texas":{"today":{"label":"今日","rows":[{"name":"a","netAmount":500,"wins":3,"games":5},
                                                {"label":"b","netAmount":"70"},{"name":"","label":"c"},{}]},
                 "total":"x"},
        "lucky":{"total":{"rows":[{"name":"z","silverGain":9000,"spins":12}]}}}})"));
    const auto& rows = snapshot.texas.today.rows;
    EXPECT_EQ(snapshot.texas.today.label, "今日");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (PortalLeaderboardRow{"a", 500, 0, 3, 5, 0}));
    EXPECT_EQ(rows[1], (PortalLeaderboardRow{"b", 0, 0, 0, 0, 0}));
    EXPECT_EQ(rows[2].label, "");
    EXPECT_EQ(rows[3].label, "玩家");
    EXPECT_EQ(snapshot.texas.total, PortalLeaderboardBoard{});
    EXPECT_EQ(snapshot.lucky.total.rows[0], (PortalLeaderboardRow{"z", 0, 9000, 0, 0, 12}));
    EXPECT_EQ(snapshot.zhajinhua, PortalLeaderboardPair{});
    EXPECT_EQ(PortalLeaderboardSnapshot::fromJSON(JSON::parse("{}")), PortalLeaderboardSnapshot{});
}

}  // namespace
}  // namespace varnu
