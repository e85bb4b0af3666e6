// The dice screen's texts: the bets of a topic and of a confirmation, the automatic job's
// progress (unlimited below one round), and the site magic cut to a whole number, with no detail
// for a figure that is not finite or leaves the 64-bit range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VarnuIOS/games/dice/DiceForumView.h"
#include "VarnuIOS/model/portal/PortalDiceAutoBet.h"

namespace dice_forum_view_texts_tests {

using namespace varnu;

TEST(DiceForumViewTexts, BetsProgressAndMagic) {
    const std::vector<PortalDiceBet> bets{{PortalDiceKind::small, 1000}, {PortalDiceKind::triple, 200}};
    EXPECT_EQ(DiceForumView::betsText(bets, " · ", "en_US"), "小 1,000 · 豹子 200");
    EXPECT_EQ(DiceForumView::betsText({}, " · ", "en_US"), "");

    struct Progress {
        std::int64_t total, completed;
        std::string text;
    };
    for (const auto& c : {Progress{0, 3, "3/∞ 轮"}, Progress{10, 3, "3/10 轮"}, Progress{-4, 1, "1/∞ 轮"}}) {
        PortalDiceAutoBet job;
        job.totalRounds = c.total;
        job.completedRounds = c.completed;
        EXPECT_EQ(DiceForumView::progressText(job), c.text);
    }

    struct Magic {
        std::optional<double> value;
        std::optional<std::string> text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& c : {Magic{12345.9, "12,345"}, Magic{-5.7, "-5"}, Magic{0.0, "0"},
                          Magic{std::nullopt, std::nullopt}, Magic{std::nan(""), std::nullopt},
                          Magic{inf, std::nullopt}, Magic{1e30, std::nullopt}, Magic{-1e19, std::nullopt}}) {
        EXPECT_EQ(DiceForumView::magicText(c.value, "en_US"), c.text) << (c.value ? *c.value : -1);
    }
}

}  // namespace dice_forum_view_texts_tests
