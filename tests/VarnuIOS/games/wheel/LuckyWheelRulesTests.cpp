// The lucky wheel sheet's rules: short labels, the count's reading, the estimate (its overflow
// included), the first count and the settle target.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>

#include "VarnuIOS/games/wheel/LuckyWheelRules.h"

namespace lucky_wheel_rules_tests {

using namespace varnu;

TEST(LuckyWheelRules, ShortLabels) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"银元 ×1000", "×1,000"},
        {"银元 × 50", "×50"},
        {"×50", "×50"},
        {"1,200", "×1,200"},
        {" 谢谢参与 ", " 谢谢参与 "},
        {"+7", "×7"},
        {"银元 ×", "银元 ×"},
        {"99999999999999999999", "99999999999999999999"},
    };
    for (const auto& [label, shown] : cases) EXPECT_EQ(luckyWheelLabel(label, "en_US"), shown) << label;
}

// Labels come from the portal: any bytes, cut in the middle of a character or a separator, give
// either the label itself or a grouped number, never a failure.
TEST(LuckyWheelRules, CorruptedLabelsGiveTheLabelOrANumber) {
    const std::string pieces[] = {"银元 ×", "银", "\xE5\x85", ",",    " ", "+",         "-",
                                  "7",      "0",  "\n",       "\xFF", "×", "9999999999"};
    std::uint32_t seed = 20261227;
    for (int round = 0; round < 4000; ++round) {
        std::string label;
        const int parts = static_cast<int>((seed >> 3) % 7);
        for (int i = 0; i < parts; ++i) {
            seed = seed * 1664525u + 1013904223u;
            label += pieces[(seed >> 8) % std::size(pieces)];
        }
        seed = seed * 1664525u + 1013904223u;
        const std::string shown = luckyWheelLabel(label, "en_US");
        EXPECT_TRUE(shown == label || shown.rfind("×", 0) == 0) << label;
        (void)luckyRequestedCount(label);
    }
}

TEST(LuckyWheelRules, TheCountIsAWholeDecimalOrZero) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"3", 3},
        {"+3", 3},
        {"-2", -2},
        {"", 0},
        {" 3", 0},
        {"3a", 0},
        {"1.5", 0},
        {"9223372036854775808", 0},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(luckyRequestedCount(text), count) << text;
}

TEST(LuckyWheelRules, TheEstimateCountsFreeSpinsFirstAndSurvivesAnOverflow) {
    PortalLuckySnapshot state;
    state.freeSpins = 5;
    state.costPerSpin = 100;
    EXPECT_EQ(luckyEstimateText(state, 3, "en_US"), "免费 3 抽，预计消耗 0 银元");
    state.freeSpins = 2;
    EXPECT_EQ(luckyEstimateText(state, 5, "en_US"), "免费 2 抽，预计消耗 300 银元");
    EXPECT_EQ(luckyEstimateText(state, -4, "en_US"), "免费 0 抽，预计消耗 0 银元");
    EXPECT_EQ(luckyEstimateText(state, 0, "en_US"), "免费 0 抽，预计消耗 0 银元");
    state.costPerSpin = 2000;
    EXPECT_EQ(luckyEstimateText(state, 12, "en_US"), "免费 2 抽，预计消耗 20,000 银元");
    state.costPerSpin = std::numeric_limits<std::int64_t>::max() / 2;
    EXPECT_NO_THROW(luckyEstimateText(state, 1000, "en_US"));
    state.costPerSpin = -3;
    EXPECT_EQ(luckyEstimateText(state, 3, "en_US"), "免费 2 抽，预计消耗 -3 银元");
    EXPECT_EQ(luckyEstimateText(std::nullopt, 3, "en_US"), "免费 0 抽，预计消耗 0 银元");
    // A negative free-spin count from the server: the spins to pay for exceed every 64-bit count,
    // and the estimate holds at the largest figure, every digit of it, instead of wrapping to 0.
    state.freeSpins = std::numeric_limits<std::int64_t>::min();
    state.costPerSpin = 100;
    EXPECT_EQ(luckyEstimateText(state, 3, "en_US"),
              "免费 -9223372036854775808 抽，预计消耗 9,223,372,036,854,775,807 银元");
}

TEST(LuckyWheelRules, TheFirstCount) {
    PortalLuckySnapshot state;
    state.freeSpins = 4;
    state.maxSpins = 100;
    EXPECT_EQ(luckyFirstCount(state, true, 7), 4) << "the home page spends the free spins";
    EXPECT_EQ(luckyFirstCount(state, false, 7), 7) << "the games tab offers the remembered count";
    EXPECT_EQ(luckyFirstCount(state, false, 0), 1);
    EXPECT_EQ(luckyFirstCount(state, false, 500), 100);
    state.freeSpins = 0;
    EXPECT_EQ(luckyFirstCount(state, true, 9), 9);
    state.maxSpins = 0;
    EXPECT_EQ(luckyFirstCount(state, false, 9), 1);
    EXPECT_EQ(luckySpinCountKey("http://127.0.0.1:8080", 9),
              std::optional<std::string>("varnu.lucky.spinCount.http://127.0.0.1:8080.9"));
    EXPECT_EQ(luckySpinCountKey("http://127.0.0.1:8080", 0), std::nullopt);
}

TEST(LuckyWheelRules, TheSettleTurnsFiveTimesAndPutsThePrizeUnderThePointer) {
    struct Case {
        double start;
        std::size_t index, count;
        double end;
    };
    const std::vector<Case> cases = {
        {0, 0, 1, 1800},        // one prize: five turns
        {0, 1, 4, 1800 + 270},  // prize 1 of 4 sits at 0°: the wheel turns it back to the top
        {100, 0, 4, 100 + 1800 + 260},
        {725, 2, 8, 725 + 1800 + 265},
        {-30, 0, 2, -30 + 1800 + 30},
        {std::nan(""), 3, 6, 1800 + 180},
    };
    for (const auto& c : cases) {
        const double end = luckySettleRotation(c.start, c.index, c.count);
        EXPECT_DOUBLE_EQ(end, c.end) << c.start << " " << c.index << "/" << c.count;
        // The prize's centre, i × s − 90 + rotation, points up.
        const double centre = std::fmod(c.index * 360.0 / c.count - 90 + end + 3600, 360.0);
        EXPECT_NEAR(centre, 270, 1e-9);
    }
}

}  // namespace lucky_wheel_rules_tests
