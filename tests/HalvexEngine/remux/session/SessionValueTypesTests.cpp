// The small value types of the session's recovery: revive budget and restart coalescer.
#include <gtest/gtest.h>

#include <chrono>

#include "HalvexEngine/remux/session/RefusingSourceReviveBudget.h"
#include "HalvexEngine/remux/session/RestartCoalescer.h"

namespace halvex {
namespace {

// Drives two recovery value types with scripted inputs and no real clock, since the caller passes
// each time in. The budget is judged by attempts and window start as well as by its answers, so
// both must survive refusals. The coalescer is run through one cycle: begin, further requests,
// takeSettledTarget, finish.
TEST(RefusingSourceReviveBudget, AdmitsWithinTheWindowAndOpensANewOneAfterAQuietGap) {
    using std::chrono::seconds;
    RefusingSourceReviveBudget budget;
    for (int at : {0, 100, 250, 400, 550}) EXPECT_TRUE(budget.admit(seconds(at))) << at;
    EXPECT_FALSE(budget.admit(seconds(610)));
    EXPECT_FALSE(budget.admit(seconds(700)));  // 90 s gap: same window, 700 s in
    // Refused calls count too: five admitted plus two refused.
    EXPECT_EQ(budget.attempts, 7);
    // Gaps of 150 s above kept the window open, while 200 s here and 190 s below open a new one.
    EXPECT_TRUE(budget.admit(seconds(900)));  // 200 s gap
    EXPECT_EQ(budget.attempts, 1);
    EXPECT_EQ(budget.windowStartedAt, seconds(900));

    RefusingSourceReviveBudget gap;
    gap.admit(seconds(0));
    EXPECT_TRUE(gap.admit(seconds(190)));
    EXPECT_EQ(gap.windowStartedAt, seconds(190));

    RefusingSourceReviveBudget none;
    none.budgetSeconds = 0;
    EXPECT_FALSE(none.admit(seconds(0)));
    EXPECT_FALSE(none.admit(seconds(1)));
}

TEST(RestartCoalescer, RestartsOnceMoreAtTheNewestTargetKeepingAnAuthoritativeOne) {
    struct Case {
        std::vector<std::pair<std::int64_t, bool>> requests;  // arriving while the first restart runs
        std::optional<std::int64_t> settled;
    };
    // An authoritative target gives way only to a newer authoritative one: 7 does not displace 5,
    // but 6 displaces 9.
    const Case cases[] = {
        {{{5, true}, {7, false}}, 5},
        {{{5, false}, {6, false}, {8, false}}, 8},
        {{{5, false}, {9, true}, {6, true}}, 6},
        {{{2, false}}, std::nullopt},  // equals the target just restarted at
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        RestartCoalescer coalescer;
        ASSERT_TRUE(coalescer.begin(2, false));
        for (const auto& [target, authoritative] : c.requests) EXPECT_FALSE(coalescer.begin(target, authoritative));
        const auto next = coalescer.takeSettledTarget(2);
        EXPECT_EQ(next, c.settled);
        if (next) {
            // Taking the target consumes it, so a second take at that position finds nothing left.
            EXPECT_EQ(coalescer.takeSettledTarget(*next), std::nullopt);
        }
        coalescer.finish();
        EXPECT_EQ(coalescer, RestartCoalescer{});
    }
}

}  // namespace
}  // namespace halvex
