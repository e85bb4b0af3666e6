// The rules of the Texas screens that hold no drawing: the short captions of the moves, the typed
// amounts, the board's card scale, and the table page's route (first face, the followed sign-up and
// the settlement dialog of the round watched).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VarnuIOS/games/texas/TexasScreens.h"
#include "VarnuIOS/games/texas/TexasTableParts.h"
#include "VarnuIOS/games/views/TexasCards.h"

namespace texas_screen_rules_tests {

using namespace varnu;
using platform::JSON;

// Each row gives a move's key, the label sent with it and the caption expected from
// shortActionLabel. The numerals come through as the label writes them: 加注半池（1,250） becomes 半池
// 1,250, with the brackets gone and the grouping comma kept.
TEST(TexasScreenRules, MovesAreShortenedWithTheNumeralsOfTheLabel) {
    struct Case {
        const char* key;
        const char* label;
        const char* shown;
    };
    // The two raise:min rows mark the limits of the comma rule. The comma inside 2,000 stands
    // between digits and stays, while the one after it and the full-width one before 最少 go. The
    // plus sign of （+800） goes as well, so that caption ends in two bare numbers.
    const Case cases[] = {
        {"raise:half", "加注半池（1,250）", "半池 1,250"},
        {"call", "跟注", "跟注"},
        {"raise:min", "加注到 1,200（+800）", "加注 1,200 800"},  // two numbers stay two
        {"raise:min", "加注,最少 2,000,", "加注 2,000"},          // a comma that groups nothing goes
        {"call", "跟注 (50)", "跟注 50"},
        {"raise:pot", "满池 ３００", "满池 ３００"},  // digits of any script
        {"allin", "全下 ½", "全下 ½"},
        {"fold", "弃牌 100", "弃牌 100"},
        {"check", "过牌", "过牌"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortActionLabel(c.key, c.label), c.shown) << c.key;
}

// The parser must use up the whole text or give nothing. One leading sign is allowed, but a space,
// a grouping comma or a trailing letter makes the entire text invalid instead of yielding the
// digits read so far.
TEST(TexasScreenRules, TypedAmountsAreWholeNumbersOnly) {
    // The last three rows sit on the edges of the 64-bit range. Both extremes are parsed, and
    // 9223372036854775808, one above the maximum, gives nullopt instead of wrapping or being
    // clamped.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"500", 500},
        {"+500", 500},
        {"-5", -5},
        {"", std::nullopt},
        {" 500", std::nullopt},
        {"5 00", std::nullopt},
        {"1,000", std::nullopt},
        {"-", std::nullopt},
        {"5a", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(texasWholeNumber(text), value) << text;
    EXPECT_EQ(TexasLobbyPanel::buyInAmount("+500"), 500);
    // buyInAmount has no empty result: a text that is not a whole number comes back as 0, where
    // texasWholeNumber gives nullopt.
    EXPECT_EQ(TexasLobbyPanel::buyInAmount(" 5"), 0);

    // Both ends of the range count as valid, so 100 and 5000 pass while 99 and 5001 fail.
    PortalGameSnapshot table;
    table.minAmount = 100;
    table.maxAmount = 5000;
    for (const auto& [text, valid] : std::vector<std::pair<std::string, bool>>{{"100", true},
                                                                               {"5000", true},
                                                                               {"+100", true},
                                                                               {"99", false},
                                                                               {"5001", false},
                                                                               {"1,000", false},
                                                                               {"", false}})
        EXPECT_EQ(TexasChannelView::buyInValid(text, table), valid) << text;
    // "创建牌桌" sends what the field shows: the placeholder's minimum while it is empty, the typed
    // whole number, and nothing for a text that is none (the page refuses it, as it does one
    // outside the range, before anything is sent).
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> creates{
        {"", 100},
        {"500", 500},
        {"+500", 500},
        {"-5", -5},
        {"x", std::nullopt},
        {"5,000", std::nullopt},
        {"1e3", std::nullopt},
        {" 500", std::nullopt},
        {"500\n", std::nullopt},
        {"\xEF\xBC\x95\xEF\xBC\x90\xEF\xBC\x90", std::nullopt},  // full-width "500"
        {"99999999999999999999", std::nullopt},
    };
    // createAmount does not apply the range itself: -5 is returned as -5 although the table's
    // minimum is 100. A result therefore means only that the text was a number or empty.
    for (const auto& [text, amount] : creates) EXPECT_EQ(TexasGameView::createAmount(text, table), amount) << text;
}

// A known width decides alone, with the step at 600: 599 stays at 1.0 even for a regular size
// class, and 600 gives 1.8 even for a compact one. The size class counts only while the width is
// missing, and then just compact keeps the small cards.
TEST(TexasScreenRules, TheBoardGrowsOnWideFelts) {
    using platform::ui::UserInterfaceSizeClass;
    EXPECT_EQ(TexasCommunityReadout::cardScale(599.0, UserInterfaceSizeClass::regular), 1.0);
    EXPECT_EQ(TexasCommunityReadout::cardScale(600.0, UserInterfaceSizeClass::compact), 1.8);
    EXPECT_EQ(TexasCommunityReadout::cardScale(std::nullopt, UserInterfaceSizeClass::regular), 1.8);
    EXPECT_EQ(TexasCommunityReadout::cardScale(std::nullopt, std::nullopt), 1.8);
    EXPECT_EQ(TexasCommunityReadout::cardScale(std::nullopt, UserInterfaceSizeClass::compact), 1.0);
    EXPECT_EQ(TexasPlayingCard::rankFontSize(0.25), 4.0);
    EXPECT_EQ(TexasPlayingCard::monogramFontSize(0.25), 5.0);
    // Zero is written with a plus sign. Only the first two characters are compared, so whatever
    // follows the number is left open.
    EXPECT_EQ(TexasLeaderboardView::netAmountText(0).substr(0, 2), "+0");
}

namespace {

// Feeds a server-style reply through apply, so the routes below read a model filled the way a
// reply fills it. Each call returns a new model, which lets a test step from one round to the next
// by handing over another one.
std::shared_ptr<TexasGameModel> modelAt(std::int64_t round, bool active, JSON history = JSON::array()) {
    auto model = TexasGameModel::make();
    JSON reply = {{"ok", true},
                  {"game", {{"active", active}, {"roundId", round}, {"phase", "翻牌"}, {"history", history}}}};
    model->apply(reply);
    return model;
}

JSON entry(const std::string& id, const std::string& summary) {
    return {{"id", id}, {"title", "#" + id}, {"summary", summary}};
}

}  // namespace

TEST(TexasScreenRules, AFollowedSignupEndsWithItsRoundsSummary) {
    // The flag asks for the table as first face and 42 is the round signed up for. Both take
    // effect in applyInitialRoute, which has to run before the tracking is tested.
    TexasTableRoute route(true, 42);
    route.applyInitialRoute();
    EXPECT_TRUE(route.tableOpen.get());
    EXPECT_TRUE(route.followingSignup.get());
    // Closing the table by hand and applying the route again shows that a second call does not
    // reopen what was closed.
    route.tableOpen = false;
    route.applyInitialRoute();  // applied once only
    EXPECT_FALSE(route.tableOpen.get());
    route.tableOpen = true;

    auto model = TexasGameModel::make();
    // A model that has received no reply is not ready; it takes the active round 42 to make it so.
    EXPECT_FALSE(route.signupRoundReady(*model));
    model = modelAt(42, true);
    EXPECT_TRUE(route.signupRoundReady(*model));
    route.updateRoundTracking(*model);
    EXPECT_TRUE(route.tableOpen.get());
    EXPECT_EQ(route.chatRoundID(*model), 42);

    // Round 43 has replaced the followed 42, which ends the following and closes the table. Two
    // entries carry the id 42, and the one with the empty summary comes first, so the search must
    // pass over it to reach 你赢了 800.
    model = modelAt(43, true, JSON::array({entry("42", ""), entry("42", "你赢了 800")}));
    route.updateRoundTracking(*model);
    EXPECT_FALSE(route.tableOpen.get());
    EXPECT_FALSE(route.followingSignup.get());
    EXPECT_EQ(route.signupSettlement.get(), std::optional<std::string>("你赢了 800"));
    // The ending is reported through signupSettlement alone, so the same round does not also open
    // the watched round's dialog.
    EXPECT_FALSE(route.settlementEntry.get());
    EXPECT_EQ(route.chatRoundID(*model), 0);

    // This route never sees round 42 running and finds no history for it. The move to 43 still
    // ends the following, with a sentence built from the round's number.
    TexasTableRoute bare(true, 42);
    bare.applyInitialRoute();
    bare.updateRoundTracking(*modelAt(43, true));
    EXPECT_EQ(bare.signupSettlement.get(), std::optional<std::string>("牌局 #42 已结束"));
}

TEST(TexasScreenRules, TheWatchedRoundsSettlementShowsOnce) {
    TexasTableRoute route(true, 0);
    route.applyInitialRoute();
    route.updateRoundTracking(*modelAt(7, true));
    EXPECT_EQ(route.observedRoundID, 7);
    route.updateRoundTracking(*modelAt(0, false));  // round 0 keeps the observed round
    EXPECT_EQ(route.observedRoundID, 7);
    // The change from the observed 7 to 8 makes the route look for entry 7 in the history. The
    // same call then moves the observed round on to 8.
    const auto settled = modelAt(8, true, JSON::array({entry("7", "阿强赢得 900")}));
    route.updateRoundTracking(*settled);
    ASSERT_TRUE(route.settlementEntry.get());
    EXPECT_EQ(route.settlementEntry.get()->id, "7");
    EXPECT_EQ(route.observedRoundID, 8);
    route.dismissSettlement(*route.settlementEntry.get());
    // Setting the observed round back to 7 repeats the change from 7 to 8 with the same history.
    // Only the memory of the dismissed entry can keep the dialog closed now.
    route.observedRoundID = 7;
    route.updateRoundTracking(*settled);
    EXPECT_FALSE(route.settlementEntry.get());  // already shown

    // With the channel shown no dialog opens, but the observed round follows.
    TexasTableRoute channel(false, 0);
    channel.applyInitialRoute();
    channel.updateRoundTracking(*modelAt(7, true));
    channel.updateRoundTracking(*modelAt(8, true, JSON::array({entry("7", "x")})));
    EXPECT_FALSE(channel.settlementEntry.get());
    EXPECT_EQ(channel.observedRoundID, 8);
    // The observed round is already 8, so opening the table afterwards does not bring up the
    // settlement of round 7.
    channel.tableOpen = true;
    channel.updateRoundTracking(*modelAt(8, true, JSON::array({entry("7", "x")})));
    EXPECT_FALSE(channel.settlementEntry.get());

    // Back from the table ends the following but keeps what was seen.
    TexasTableRoute following(true, 9);
    following.applyInitialRoute();
    following.backToChannel();
    EXPECT_FALSE(following.tableOpen.get());
    EXPECT_FALSE(following.followingSignup.get());
}

}  // namespace texas_screen_rules_tests
