#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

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
    // The page stands at 10 s; a timer waits for 11 s (14 s for the jump back). Then a report says
    // where the page stands: ahead or behind by more than a slew (a jump; one back said again two
    // seconds later), or nearly where it was expected.
    struct Case {
        const char* name;
        double reported;  // the page's clock in the second report
        double deadline;  // the timer's, seconds of the page's clock
        bool atOnce;      // the deadline has passed by then
    } cases[] = {
        {"a jump past the deadline", 15.0, 11, true},
        {"a jump ahead short of it", 10.5, 11, false},
        {"a jump back", 7.0, 14, false},
        {"a slew", 10.1, 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock base;
        PageAudioClock clock(base);
        clock.observe(10.0, "running", 0);
        std::optional<double> firedAt;
        clock.schedule(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(c.deadline)),
                       [&] { firedAt = seconds(clock.continuous()); });
        clock.observe(c.reported, "running", 0);
        if (c.reported < 10) {
            base.advance(1s);
            clock.observe(c.reported + 1, "running", 0);
            base.advance(1s);
            clock.observe(c.reported + 2, "running", 0);
            EXPECT_NEAR(seconds(clock.continuous()), c.reported + 2, 1e-6);
        }
        base.fireDueTimers();
        if (c.atOnce) {
            ASSERT_TRUE(firedAt);
            EXPECT_GE(*firedAt, c.deadline);
            continue;
        }
        EXPECT_FALSE(firedAt);
        for (int step = 0; step < 600 && !firedAt; ++step) base.advance(10ms);
        ASSERT_TRUE(firedAt);
        EXPECT_GE(*firedAt, c.deadline);
        EXPECT_LT(*firedAt, c.deadline + 0.011);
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

TEST(PageAudioClock, AReportThatComesLateStepsTheClockNeitherBackNorAheadAfterwards) {
    // A page reads its clock for a report as the report goes, and the report reaches the app later
    // (0.1 to 0.7 s on a loaded machine, seconds on end), never sooner. Reports of a page whose
    // clock runs with the system clock: the clock goes on from the first without a step back at a
    // late one, nor one ahead at the next in time (beyond a slew). A page whose clock does step
    // back and stays there (its reports in time) is followed back, once three seconds of its
    // reports said so.
    struct Case {
        const char* name;
        double every;             // seconds between reports
        std::vector<int> lateMs;  // each report's lateness
        int stepsBackAt;          // the report from which the page's clock stands 300 ms back (-1: none)
        double back, ahead;       // the reading's steps back and ahead at a report at most, seconds
    } cases[] = {
        {"every report in time", 0.2, std::vector<int>(12, 0), -1, 0, 0},
        {"one report 300 ms late", 0.2, {0, 0, 0, 0, 300, 0, 0, 0, 0, 0, 0, 0}, -1, 0.00025, 0.00025},
        {"reports late by up to 280 ms, as on a loaded machine",
         0.2,
         {0, 130, 70, 180, 280, 60, 80, 120, 250, 170, 150, 90, 220, 60, 0, 190},
         -1,
         0.00025,
         0.00025},
        {"a starved page's reports, a second apart and late by up to 700 ms for three seconds",
         1.0,
         {0, 0, 300, 500, 700, 250, 0, 0},
         -1,
         0.00025,
         0.00025},
        {"the page's clock 300 ms back from the fourth report", 0.2, std::vector<int>(24, 0), 3, 0.3, 0.00025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock base;
        PageAudioClock clock(base);
        double back = 0, ahead = 0;
        int followedBackAt = -1;
        const auto every = std::chrono::duration_cast<platform::Clock::Duration>(
            std::chrono::duration<double>(c.every));
        double page = 0;
        for (std::size_t i = 0; i < c.lateMs.size(); ++i) {
            if (i > 0) base.advance(every);
            page = 10.0 + c.every * static_cast<double>(i) -
                   (c.stepsBackAt >= 0 && static_cast<int>(i) >= c.stepsBackAt ? 0.3 : 0);
            const double before = seconds(clock.continuous());
            clock.observe(page - c.lateMs[i] / 1000.0, "running", 0);
            const double step = i > 0 ? seconds(clock.continuous()) - before : 0;
            back = std::max(back, -step);
            ahead = std::max(ahead, step);
            if (step < -0.2 && followedBackAt < 0) followedBackAt = static_cast<int>(i);
        }
        EXPECT_LE(back, c.back + 1e-6);
        EXPECT_LE(ahead, c.ahead + 1e-6);
        if (c.stepsBackAt >= 0) {
            // Within three seconds and a report of the step.
            EXPECT_GT(followedBackAt, c.stepsBackAt);
            EXPECT_LE(followedBackAt, c.stepsBackAt + 16);
        }
        // Where the page stands.
        EXPECT_NEAR(seconds(clock.continuous()), page, 0.005);
    }
}

TEST(PageAudioClock, APageWhoseTimeStandsStillOrBeganAgainIsFollowedBackAndItsReportsKeptBounded) {
    // The page's clock runs with the system clock from 10 s and, at 3 s, stands still (its audio
    // context suspended, its device lost: its reports, in time, keep one time) or begins again
    // from 2 s. Within two seconds and two turns of reports of that the reading stands where the
    // page does (at most two turns ahead of a page standing still), without a step ahead on the
    // way, and however many reports the page sends at once the clock keeps a bounded number of them.
    struct Case {
        const char* name;
        double every;     // seconds between turns of reports
        int copies;       // reports the page sends at each turn
        double stillFor;  // how long its time stands still from 3 s (the rest of the run: 8 s)
        double beginsAt;  // where its time begins again at 3 s (-1: it does not)
    } cases[] = {
        {"standing still, reports a second apart", 1.0, 1, 8, -1},
        {"standing still, reports 200 ms apart", 0.2, 1, 8, -1},
        {"standing still for two and a half seconds, then running on", 0.2, 1, 2.5, -1},
        {"beginning again from 2 s and running on", 0.2, 1, 0, 2.0},
        {"beginning again from 2 s and standing there", 0.2, 1, 8, 2.0},
        {"a flood of reports of one time, the page standing still", 0.2, 500, 8, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock base;
        PageAudioClock clock(base);
        const auto every = std::chrono::duration_cast<platform::Clock::Duration>(
            std::chrono::duration<double>(c.every));
        const auto pageAt = [&](double t) {
            if (t < 3) return 10 + t;
            const double from = c.beginsAt >= 0 ? c.beginsAt : 13;
            return from + std::max(0.0, t - 3 - c.stillFor);
        };
        double ahead = 0, worst = 0;
        std::size_t kept = 0;
        for (int turn = 0; turn * c.every < 11 - 1e-9; ++turn) {
            if (turn > 0) base.advance(every);
            const double t = turn * c.every;
            const double before = seconds(clock.continuous());
            for (int copy = 0; copy < c.copies; ++copy) clock.observe(pageAt(t), "running", 0);
            if (turn > 0) ahead = std::max(ahead, seconds(clock.continuous()) - before);
            kept = std::max(kept, clock.reportsKept());
            if (t >= 3 + 2 + 2 * c.every + 1e-9)
                worst = std::max(worst, std::abs(seconds(clock.continuous()) - pageAt(t)));
        }
        EXPECT_LE(ahead, 0.00025 + 1e-6);
        EXPECT_LE(worst, 2 * c.every + 0.01);
        EXPECT_LE(kept, 64u);
    }
}

TEST(PageAudioClock, APageWhoseTimeStandsStillTakingTheSoundOverIsFollowedFromWhereItStands) {
    // The second page's clock stands at 2.5 s while the first holds the sound; it reports every
    // 200 ms (at each turn many times over) for four seconds, then takes the sound over: the times
    // told to it are where it stands, not where it stood as its first reports came, and the clock
    // keeps a bounded number of its reports.
    ManualClock base;
    PageAudioClock clock(base);
    clock.observe(10.0, "running", 0, "first");
    std::size_t kept = 0;
    for (int i = 1; i <= 20; ++i) {
        base.advance(200ms);
        clock.observe(10.0 + 0.2 * i, "running", 0, "first");
        for (int copy = 0; copy < 50; ++copy) clock.heard(2.5, "second");
        kept = std::max(kept, clock.reportsKept());
    }
    base.advance(200ms);
    EXPECT_TRUE(clock.observe(2.5, "running", 0, "second").anotherPage);
    EXPECT_NEAR(clock.pageSeconds(clock.continuous()), 2.5, 1.0 + 1e-6);
    EXPECT_LE(kept, 128u);
}

TEST(PageAudioClock, APageTakingTheSoundOverIsFollowedFromItsLeastLateReport) {
    // The first page is followed from 10 s. A second page, whose clock stands 7.5 s behind, reports
    // in time while it does not hold the sound, then takes it over with a report 300 ms late: the
    // reading goes on as it went, the times told to the second page are where it stands, and its
    // next reports, in time, step the reading neither ahead (by the 300 ms) nor back.
    ManualClock base;
    PageAudioClock clock(base);
    clock.observe(10.0, "running", 0, "first");
    for (int i = 1; i <= 3; ++i) {
        base.advance(200ms);
        clock.observe(10.0 + 0.2 * i, "running", 0, "first");
        clock.heard(2.5 + 0.2 * i, "second");
    }
    base.advance(200ms);
    const double before = seconds(clock.continuous());
    EXPECT_TRUE(clock.observe(3.3 - 0.3, "running", 0, "second").anotherPage);
    EXPECT_NEAR(seconds(clock.continuous()), before, 1e-6);
    EXPECT_NEAR(clock.pageSeconds(clock.continuous()), 3.3, 1e-6);
    double back = 0, ahead = 0;
    for (int i = 1; i <= 10; ++i) {
        base.advance(200ms);
        const double was = seconds(clock.continuous());
        clock.observe(3.3 + 0.2 * i, "running", 0, "second");
        const double step = seconds(clock.continuous()) - was;
        back = std::max(back, -step);
        ahead = std::max(ahead, step);
    }
    EXPECT_LE(back, 1e-6);
    EXPECT_LE(ahead, 0.00025 + 1e-6);
    EXPECT_NEAR(clock.pageSeconds(clock.continuous()), 5.3, 0.001);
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
