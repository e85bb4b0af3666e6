#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/WindowMedia/PageAudioClock.h"

namespace page_audio_clock_tests {
namespace {

using namespace std::chrono_literals;
using platform::ManualClock;
using platform::PageAudioClock;

double seconds(platform::Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

TEST(PageAudioClock, ATimerFiresWhenThePagesClockReachesItsDeadlineWhateverTheClockDidMeanwhile) {
    // The page stands at 10 s; a timer waits for 11 s. Then a report says where the page stands:
    // ahead or behind by more than a slew (a jump), or nearly where it was expected.
    struct Case {
        const char* name;
        double reported;  // the page's clock in the second report
        bool atOnce;      // the deadline has passed by then
    } cases[] = {
        {"a jump past the deadline", 15.0, true},
        {"a jump ahead short of it", 10.5, false},
        {"a jump back", 7.0, false},
        {"a slew", 10.1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock base;
        PageAudioClock clock(base);
        clock.observe(10.0, "running", 0);
        std::optional<double> firedAt;
        clock.schedule(std::chrono::duration_cast<platform::Clock::Duration>(11s),
                       [&] { firedAt = seconds(clock.continuous()); });
        clock.observe(c.reported, "running", 0);
        base.fireDueTimers();
        if (c.atOnce) {
            ASSERT_TRUE(firedAt);
            EXPECT_GE(*firedAt, 11.0);
            continue;
        }
        EXPECT_FALSE(firedAt);
        for (int step = 0; step < 600 && !firedAt; ++step) base.advance(10ms);
        ASSERT_TRUE(firedAt);
        EXPECT_GE(*firedAt, 11.0);
        EXPECT_LT(*firedAt, 11.011);
    }
}

TEST(PageAudioClock, ATimerSetBeforeThePagesFirstReportKeepsItsDistanceFromNow) {
    // Before its first report the clock reads the system clock's time, which the page does not
    // share (its time is far behind or far ahead): a timer set a second ahead then is still a second
    // ahead when the report comes, neither an hour away nor long past.
    struct Case {
        const char* name;
        double pageAhead;  // seconds
    } cases[] = {{"the page far behind", -3000}, {"the page far ahead", 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock base;
        PageAudioClock clock(base);
        const double page = seconds(clock.continuous()) + c.pageAhead;
        ASSERT_GE(page, 0);
        std::optional<double> firedAt;
        clock.schedule(clock.deadlineAfter(std::chrono::duration_cast<platform::Clock::Duration>(1s)),
                       [&] { firedAt = seconds(clock.continuous()); });
        const auto moved = clock.observe(page, "running", 0);
        ASSERT_TRUE(moved);
        EXPECT_NEAR(seconds(*moved), c.pageAhead, 1e-6);
        EXPECT_FALSE(clock.observe(page, "running", 0));  // only the first report moves it so
        base.fireDueTimers();
        EXPECT_FALSE(firedAt);
        for (int step = 0; step < 200 && !firedAt; ++step) base.advance(10ms);
        ASSERT_TRUE(firedAt);
        EXPECT_NEAR(*firedAt, page + 1, 0.011);
    }
}

TEST(PageAudioClock, ATimerMovedByAJumpIsStillCancelledAndFiresOnce) {
    ManualClock base;
    PageAudioClock clock(base);
    clock.observe(10.0, "running", 0);
    int kept = 0, dropped = 0;
    clock.schedule(std::chrono::duration_cast<platform::Clock::Duration>(12s), [&] { ++kept; });
    const auto id = clock.schedule(std::chrono::duration_cast<platform::Clock::Duration>(12s), [&] { ++dropped; });
    clock.observe(8.0, "running", 0);
    clock.observe(11.0, "running", 0);
    EXPECT_TRUE(clock.cancelTimer(id));
    EXPECT_FALSE(clock.cancelTimer(id));
    base.advance(5s);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(base.pendingTimerCount(), 0u);
}

}  // namespace
}  // namespace page_audio_clock_tests
