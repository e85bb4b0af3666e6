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
        const auto moved = clock.observe(page, "running", 0).moved;
        ASSERT_TRUE(moved);
        EXPECT_NEAR(seconds(*moved), c.pageAhead, 1e-6);
        EXPECT_FALSE(clock.observe(page, "running", 0).moved);  // only the first report moves it so
        base.fireDueTimers();
        EXPECT_FALSE(firedAt);
        for (int step = 0; step < 200 && !firedAt; ++step) base.advance(10ms);
        ASSERT_TRUE(firedAt);
        EXPECT_NEAR(*firedAt, page + 1, 0.011);
    }
}

TEST(PageAudioClock, AnotherPagesClockIsFollowedFromWhereTheClockStoodWithoutAStep) {
    // The sound goes from one page to another whose clock started elsewhere (a window opened later
    // stands seconds behind, one open longer seconds ahead): the reading goes on as it went, a timer
    // waits as long as it would have, and the times told to a page are in the new page's terms,
    // whose later reports are followed against its own clock (a slew, or a jump of that clock).
    struct Case {
        const char* name;
        double newPage;    // the new page's clock at its first report, the first page's at 10 s
        double laterStep;  // how far the new page's clock steps of its own at its second report
    } cases[] = {
        {"a page far behind", 2.5, 0},
        {"a page far ahead", 40.0, 0},
        {"a page far behind whose clock then jumps", 2.5, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock base;
        PageAudioClock clock(base);
        clock.observe(10.0, "running", 0, "first");
        EXPECT_NEAR(clock.pageSeconds(clock.continuous()), 10.0, 1e-6);
        std::optional<double> firedAt;
        clock.schedule(std::chrono::duration_cast<platform::Clock::Duration>(11s),
                       [&] { firedAt = seconds(clock.continuous()); });
        base.advance(200ms);
        const auto observed = clock.observe(c.newPage, "running", 0, "second");
        EXPECT_TRUE(observed.anotherPage);
        EXPECT_FALSE(observed.moved);
        EXPECT_NEAR(seconds(clock.continuous()), 10.2, 1e-6);
        EXPECT_NEAR(clock.pageSeconds(clock.continuous()), c.newPage, 1e-6);
        // The same page again: no other page, and its clock followed against its own origin.
        base.advance(200ms);
        EXPECT_FALSE(clock.observe(c.newPage + 0.2 + c.laterStep, "running", 0, "second").anotherPage);
        EXPECT_NEAR(seconds(clock.continuous()), 10.4 + c.laterStep, 1e-6);
        EXPECT_NEAR(clock.pageSeconds(clock.continuous()), c.newPage + 0.2 + c.laterStep, 1e-6);
        for (int step = 0; step < 100 && !firedAt; ++step) base.advance(10ms);
        ASSERT_TRUE(firedAt);
        EXPECT_GE(*firedAt, 11.0);
        EXPECT_LT(*firedAt, 11.011);
        // The first page takes the sound back: followed from where the clock stands then.
        const double before = seconds(clock.continuous());
        EXPECT_TRUE(clock.observe(20.0, "running", 0, "first").anotherPage);
        EXPECT_NEAR(seconds(clock.continuous()), before, 1e-6);
        EXPECT_NEAR(clock.pageSeconds(clock.continuous()), 20.0, 1e-6);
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
