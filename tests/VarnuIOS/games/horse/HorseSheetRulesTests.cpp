// The horse sheet's rules: pending actions with their identities and messages, the race amount,
// the name fields' limit and the end of a followed round.
#include <gtest/gtest.h>

#include "VarnuIOS/games/horse/HorseSheetRules.h"

namespace horse_sheet_rules_tests {

using namespace varnu;

// An id joins the action, its value and the plain amount with hyphens, so an empty value leaves
// two hyphens together, as in race-start--100. Messages group the digits for the locale passed in
// (1,000 under en_US), but ids don't.
TEST(HorseSheetRules, PendingActionsCarryTheirTitleMessageAndIdentity) {
    struct Case {
        HorsePendingMutation mutation;
        std::string title, message, id;
    };
    // The amount picks the message: zero gives the line about taking effect at once, while a
    // positive one is worded as an entry fee for starting a race and as an expected cost for
    // feeding, reviving or renaming. The rename row keeps its two leading spaces in the id, so the
    // typed name is not trimmed.
    const std::vector<Case> cases = {
        {horseRaceMutation("start", 100, "确认创建玩家赛？", "en_US"), "确认创建玩家赛？", "报名额为 100 银元。",
         "race-start--100"},
        {horseRaceMutation("start", 1000, "确认创建玩家赛？", "en_US"), "确认创建玩家赛？", "报名额为 1,000 银元。",
         "race-start--1000"},
        {horseRaceMutation("join", 0, "确认加入玩家赛？", "en_US"), "确认加入玩家赛？", "操作提交后立即生效。",
         "race-join--0"},
        {horseFeedMutation({"fine", "精草", 1200, 0, 0, 0}, "en_US"), "确认喂养 精草？", "预计消耗 1,200 银元。",
         "horse-feed-fine-1200"},
        {horseFeedMutation({"free", "野草", 0, 0, 0, 0}, "en_US"), "确认喂养 野草？", "操作提交后立即生效。",
         "horse-feed-free-0"},
        {horseReviveMutation(800, "en_US"), "确认复活马匹？", "预计消耗 800 银元。", "horse-revive--800"},
        {horseRenameMutation("  ab", 1500, "en_US"), "确认改名？", "预计消耗 1,500 银元。", "horse-rename-  ab-1500"},
        {horseAdoptMutation("赤兔"), "确认认养？", "操作提交后立即生效。", "horse-adopt-赤兔-0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.mutation.title, c.title) << c.id;
        EXPECT_EQ(c.mutation.message, c.message) << c.id;
        EXPECT_EQ(c.mutation.id(), c.id);
    }
    EXPECT_EQ(horseRaceMutation("start", 100, "t", "en_US").target, HorseMutationTarget::race);
    EXPECT_EQ(horseRenameMutation("ab", 0, "en_US").value, "ab");
}

TEST(HorseSheetRules, TheRaceAmountIsAWholeNumberWithoutTrimming) {
    // Zero stands for text that can't be read as a whole number, including a leading space, an
    // exponent or a value too big for 64 bits. 99 and -5 come back unchanged, so a nonzero result
    // says nothing about the amount being acceptable.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"99", 99}, {"100", 100}, {"+150", 150}, {" 200", 0},
        {"2e3", 0}, {"", 0},      {"-5", -5},    {"99999999999999999999", 0},
    };
    for (const auto& [text, amount] : cases) EXPECT_EQ(horseRaceAmount(text), amount) << text;
}

TEST(HorseSheetRules, NamesAreCutToTwelveCharactersAndCountedAsTyped) {
    EXPECT_EQ(horseNameLimited("一二三四五六七八九十壹贰叁肆伍陆柒捌玖拾"), "一二三四五六七八九十壹贰");
    // Each horse emoji is one character but two UTF-16 units and four UTF-8 bytes, so a limit
    // counted in either unit would keep fewer than twelve.
    EXPECT_EQ(horseNameLimited("🐎🐎🐎🐎🐎🐎🐎🐎🐎🐎🐎🐎🐎🐎🐎"), "🐎🐎🐎🐎🐎🐎🐎🐎🐎🐎🐎🐎");
    EXPECT_TRUE(horseNameFits("🐎🐎"));
    // The spaces count towards the minimum of two: this passes with three characters, while the
    // bare letter below fails.
    EXPECT_TRUE(horseNameFits(" a "));
    EXPECT_FALSE(horseNameFits("a"));
    EXPECT_FALSE(horseNameFits(""));
    EXPECT_EQ(defaultHorseFeeds().size(), 3u);
    EXPECT_EQ(defaultHorseFeeds()[2].label, "仙草");
    // A capacity of zero is shown as 1.
    EXPECT_EQ(horseEntrantsLine(0, 0), "0/1 人");
}

TEST(HorseSheetRules, AFollowedRoundEndsWithItsResultOrAsOver) {
    PortalHorseRace race{.active = true, .roundID = 42};
    EXPECT_EQ(horseSignupSettlement(race, 42), std::nullopt) << "still running";
    race.active = false;
    race.lastResult = "赤兔";
    // The message names the followed round, and the result is added only when there is one;
    // cleared below, it gives way to the plain ending.
    EXPECT_EQ(horseSignupSettlement(race, 42), std::optional<std::string>("玩家养马赛 #42：赤兔"));
    race.lastResult.clear();
    EXPECT_EQ(horseSignupSettlement(race, 42), std::optional<std::string>("玩家养马赛 #42 已结束"));
    // Round 43 is running and carries a result, yet 42 must be reported as over without borrowing
    // that winner.
    race = {.active = true, .roundID = 43, .lastResult = "乌骓"};
    EXPECT_EQ(horseSignupSettlement(race, 42), std::optional<std::string>("玩家养马赛 #42 已结束")) << "another round";
}

// The counts and the walk button share a line in a tablet's sheet and a wide phone's, not in the
// page of a 390- or 375-point phone (358 and 343 wide inside its frame); before the page is
// measured they are laid out on one.
TEST(HorseSheetRules, TheCareCountsAndTheWalkShareALineOnlyWhereTheyFit) {
    const struct {
        double pageWidth;
        bool oneLine;
    } cases[] = {{0, true}, {343, false}, {358, false}, {448, true}, {580, true}};
    for (const auto& c : cases)
        EXPECT_EQ(horseCareCountsFitOneLine(c.pageWidth, "遛马剩余 4 次", "喂马剩余 3 次"), c.oneLine) << c.pageWidth;
    // The fit depends on the texts as well as the width: three more digits in each count need more
    // than 420.
    EXPECT_FALSE(horseCareCountsFitOneLine(420, "遛马剩余 1000 次", "喂马剩余 1000 次"))
        << "counts as long as the portal sends";
}

}  // namespace horse_sheet_rules_tests
