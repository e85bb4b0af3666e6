// What a seat writes and draws: name, chips and status lines by kind, the cards it floats, the
// dealer's lines, card faces and colours, tilts, doll colours, avatar addresses and the split of
// the players between the felt and the child table.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VarnuIOS/games/model/GameSeatText.h"

namespace game_seat_text_tests {

using namespace varnu;
using K = PortalGameKind;

// Turns player records and a table snapshot into what a seat shows. Most seats are parsed from
// short JSON records, so absent fields exercise the parser's defaults together with the text
// rules. For the member's own seat the snapshot's seen state, total and cards take precedence over
// the record. The game kind then selects the wording, the cards and whether folded players leave
// the felt.
PortalGamePlayer seatOf(const char* json, std::int64_t index = 0) {
    // Parsed once and shared by all seats. Its scheme matters to the avatar test, where a relative
    // address takes it over.
    static const platform::URL base = *platform::URL::parse("http://127.0.0.1:9/");
    return PortalGamePlayer::fromJSON(nlohmann::json::parse(json), index, base);
}

// Rank and suit are fixed because the tests vary only the id, for tilts, and the colour word, for
// red.
PortalGameCard card(std::string id, std::string color = "black", bool faceUp = true) {
    return PortalGameCard{std::move(id), "A", "spade", "♠", std::move(color), faceUp};
}

TEST(GameSeatText, NameLineShowsTheSeenStateTheSnapshotKnowsForTheMember) {
    PortalGameSnapshot snapshot;
    // The member's record says unseen while the snapshot says seen; the open eyes in the first
    // line show that the snapshot wins.
    snapshot.selfSeen = true;
    const auto member = seatOf(R"({"name":"小明","isSelf":true,"seen":false})");
    const auto other = seatOf(R"({"name":"阿强","seen":true})");
    EXPECT_EQ(seatNameLine(K::zhajinhua, member, snapshot, false), "👀 小明 · 我");
    EXPECT_EQ(seatNameLine(K::showhand, seatOf(R"({"name":"阿强"})"), snapshot, false), "🙈 阿强");
    EXPECT_EQ(seatNameLine(K::zhajinhua, other, snapshot, true), "阿强");  // Texas: no prefix
    EXPECT_EQ(seatNameLine(K::tenhalf, other, snapshot, false), "阿强");
    EXPECT_EQ(seatChipsLine(seatOf(R"({"bet":12500})"), "zh_CN"), "筹码 12,500");
}

TEST(GameSeatText, StatusLines) {
    PortalGameSnapshot snapshot;
    snapshot.selfTotal = "6.5";
    // A bare total gains "点", but one that already contains it is left alone. With neither total
    // nor status, tenhalf shows 0 and the hint that more cards may be drawn. A status is trimmed,
    // and known words are translated with their amount moved behind, so "+200 call" becomes "跟注
    // +200"; "stand" passes through as it is. The waiting status gives way to the seen state.
    struct Case {
        K kind;
        const char* seat;
        const char* line;
    } cases[] = {
        {K::tenhalf, R"({"total":"5.5"})", "5.5 点"},
        {K::tenhalf, R"({"total":"爆牌 12 点"})", "爆牌 12 点"},
        {K::tenhalf, R"({})", "0 点 · 可继续要牌"},
        {K::tenhalf, R"({"isSelf":true,"total":"1"})", "6.5 点"},  // the snapshot's total for the member
        {K::tenhalf, R"({"total":"3","status":" stand "})", "3 点 · stand"},
        {K::zhajinhua, R"({"seen":true})", "已看牌"},
        {K::zhajinhua, R"({})", "未看牌"},
        {K::zhajinhua, R"({"status":"+200 call"})", "跟注 +200"},
        {K::showhand, R"({"status":"check","total":"对子"})", "对子 · 已过牌"},
        {K::showhand, R"({"status":"等待操作","seen":true})", "已看牌"},
    };
    for (const auto& c : cases) EXPECT_EQ(seatStatusLine(c.kind, seatOf(c.seat), snapshot, "en_US"), c.line) << c.seat;
}

TEST(GameSeatText, CardsAboveASeat) {
    PortalGameSnapshot snapshot;
    snapshot.selfCardCount = 5;
    // Showhand member: two known cards of his own record, three face down.
    const auto member = seatOf(R"({"isSelf":true,"cards":[{"rank":"A"},{"rank":"K"}],"cardCount":3})");
    EXPECT_EQ(seatCardRow(K::showhand, member, snapshot).cards.size(), 2u);
    EXPECT_EQ(seatCardRow(K::showhand, member, snapshot).hiddenCount, 3);
    // A zhajinhua opponent whose cards are unknown: three backs.
    const auto opponent = seatOf(R"({"cardCount":3})");
    EXPECT_EQ(seatCardRow(K::zhajinhua, opponent, snapshot), (SeatCardRow{{}, 3}));
    // The member's own hand from the snapshot wins when it holds cards.
    snapshot.selfCards = {card("x"), card("y"), card("z")};
    // Three cards are known while the count still says five; no backs are added for the
    // difference.
    EXPECT_EQ(seatCardRow(K::zhajinhua, member, snapshot), (SeatCardRow{snapshot.selfCards, 0}));
    snapshot.selfCards.clear();
    // With the hand cleared, the five backs come from the snapshot's count and not from the 2 in
    // the seat's record.
    EXPECT_EQ(seatCardRow(K::zhajinhua, seatOf(R"({"isSelf":true,"cardCount":2})"), snapshot).hiddenCount, 5);
}

TEST(GameSeatText, DealerLines) {
    PortalGameSnapshot snapshot;
    // An empty snapshot gives the generic dealer name and the text that keeps the hand secret, so
    // neither line is ever blank.
    EXPECT_EQ(dealerNameLine(snapshot), "庄家");
    EXPECT_EQ(dealerTotalLine(snapshot), "底牌保密");
    snapshot.dealer = "系统庄";
    snapshot.dealerTotal = "7 点";
    snapshot.dealerCardCount = 2;
    EXPECT_EQ(dealerNameLine(snapshot), "庄 · 系统庄");
    EXPECT_EQ(dealerTotalLine(snapshot), "7 点");
    // No dealer card is known here, so both counted cards are drawn as backs.
    EXPECT_EQ(dealerCardRow(snapshot).hiddenCount, 2);
}

TEST(GameSeatText, CardFacesColoursAndTilts) {
    EXPECT_EQ(cardRankAndSuitTexts(std::nullopt), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(cardRankAndSuitTexts(card("a")), (std::pair<std::string, std::string>{"A", "♠"}));
    // A red card is red whatever the case of its colour word (the server's "Red" too).
    EXPECT_TRUE(cardDrawsRed(card("a", "red")));
    EXPECT_TRUE(cardDrawsRed(card("a", "Red")));
    EXPECT_TRUE(cardDrawsRed(card("a", " RED ")));
    EXPECT_FALSE(cardDrawsRed(card("a", "black")));
    // The trimmed word must match as a whole; starting with "red" is not enough.
    EXPECT_FALSE(cardDrawsRed(card("a", "redish")));
    EXPECT_FALSE(cardDrawsRed(std::nullopt));
    // The ids include an empty and a multi-byte one. Besides the range of -2 to 2, the tilt must
    // repeat for the same id, or a card would shift between redraws.
    for (const char* id : {"a", "heart-10-1", "club-9-2", "", "很长的一张牌"}) {
        const int tilt = cardTiltDegrees(card(id));
        EXPECT_GE(tilt, -2);
        EXPECT_LE(tilt, 2);
        EXPECT_EQ(tilt, cardTiltDegrees(card(id)));
    }
    EXPECT_EQ(dollClothesHue("阿强"), dollClothesHue("阿强"));
    // Holds for these two names; a hue in [0, 1) derived from a name cannot promise a different
    // colour for every pair.
    EXPECT_NE(dollClothesHue("阿强"), dollClothesHue("小明"));
    EXPECT_GE(dollClothesHue("x"), 0);
    EXPECT_LT(dollClothesHue("x"), 1);
}

TEST(GameSeatText, OnlyHttpsAvatarsWithAHostAreLoaded) {
    // The scheme is compared without regard to case, yet the address is returned as written, as
    // the "HTTPS" case shows.
    struct Case {
        const char* seat;
        const char* url;  // null: none
    } cases[] = {
        {R"({"avatarUrl":"https://img.example/a.png"})", "https://img.example/a.png"},
        {R"({"avatarUrl":"HTTPS://img.example/b.png"})", "HTTPS://img.example/b.png"},
        {R"({"avatarUrl":"http://img.example/a.png"})", nullptr},
        {R"({"avatarUrl":"file:///etc/passwd"})", nullptr},
        {R"({"avatarUrl":"/avatars/7.png"})", nullptr},  // resolved against a plain-http portal
        {R"({"avatarUrl":"data:image/png;base64,AAAA"})", nullptr},
        {R"({})", nullptr},
    };
    for (const auto& c : cases) {
        const auto url = seatAvatarURL(seatOf(c.seat));
        if (c.url) {
            // ASSERT leaves the test when there is no address, so the next line never dereferences
            // an empty optional.
            ASSERT_TRUE(url) << c.seat;
            EXPECT_EQ(url->absoluteString(), c.url);
        } else {
            EXPECT_FALSE(url) << c.seat;
        }
    }
}

TEST(GameSeatText, FoldedPlayersMoveToTheChildTableAtZhajinhuaAndShowhandOnly) {
    PortalGameSnapshot snapshot;
    // A, C and D are out for three different reasons: an English status with blanks around it,
    // alive set to false, and a Chinese status. Only B stays seated.
    snapshot.players = {seatOf(R"({"name":"A","status":" Fold "})", 0), seatOf(R"({"name":"B"})", 1),
                        seatOf(R"({"name":"C","alive":false})", 2), seatOf(R"({"name":"D","status":"已弃牌"})", 3)};
    auto names = [](const std::vector<PortalGamePlayer>& list) {
        std::string out;
        for (const auto& p : list) out += p.name;
        return out;
    };
    EXPECT_EQ(names(seatedPlayers(K::zhajinhua, snapshot)), "B");
    // The folded players keep the snapshot's order, which the spoken label below relies on for its
    // list of names.
    EXPECT_EQ(names(foldedPlayers(K::showhand, snapshot)), "ACD");
    EXPECT_EQ(names(seatedPlayers(K::tenhalf, snapshot)), "ABCD");
    EXPECT_TRUE(foldedPlayers(K::tenhalf, snapshot).empty());
    EXPECT_EQ(childTableAccessibilityLabel(foldedPlayers(K::zhajinhua, snapshot)), "小孩桌，弃牌玩家：A、C、D");
    // With nobody folded the label is just its fixed beginning, without a separator.
    EXPECT_EQ(childTableAccessibilityLabel({}), "小孩桌，弃牌玩家：");
}

}  // namespace game_seat_text_tests
