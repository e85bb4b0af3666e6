#include "Platform/Media/CMTimebase.h"

#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Concurrency/ManualClock.h"

namespace cm_timebase_tests {
namespace {

using namespace std::chrono_literals;
using platform::Clock;
using platform::CMTimebase;
using platform::CMTimeGetSeconds;
using platform::CMTimeMakeWithSeconds;
using platform::ManualClock;

Clock::Duration after(const ManualClock& clock, std::chrono::milliseconds by) {
    return clock.continuous() + std::chrono::duration_cast<Clock::Duration>(by);
}

// A start set ahead of the source clock stands at its time until its moment, then runs from there;
// when a time is reached counts from that moment; the anchor reads where it runs from. A new rate
// meanwhile keeps the moment, a stop stands at once, and an anchor in the past runs as if set then.
TEST(CMTimebaseTest, AStartAheadStandsUntilItsMomentAndRunsFromThere) {
    ManualClock clock;
    CMTimebase timebase(clock);
    timebase.setRateAndTime(1.5, CMTimeMakeWithSeconds(10, 90000), after(clock, 200ms));
    EXPECT_DOUBLE_EQ(timebase.seconds(), 10);
    EXPECT_EQ(timebase.rate(), 1.5);
    const auto reached = timebase.sourceTimeFor(CMTimeMakeWithSeconds(10.3, 90000));
    ASSERT_TRUE(reached);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*reached - clock.continuous()), 400ms);
    EXPECT_FALSE(timebase.sourceTimeFor(CMTimeMakeWithSeconds(9.9, 90000)));  // behind where it stands
    const auto anchor = timebase.anchor();
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(anchor.time), 10);
    EXPECT_EQ(anchor.sourceTime, after(clock, 200ms));
    clock.advance(150ms);
    EXPECT_DOUBLE_EQ(timebase.seconds(), 10);
    clock.advance(150ms);
    EXPECT_NEAR(timebase.seconds(), 10.15, 1e-9);

    struct Case {
        const char* name;
        double rate;   // set 50 ms into a start 200 ms ahead
        double at250;  // the time 250 ms after the start was set
    } cases[] = {{"a new rate", 2, 10.1}, {"a stop", 0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timebase.setRateAndTime(1, CMTimeMakeWithSeconds(10, 90000), after(clock, 200ms));
        clock.advance(50ms);
        timebase.setRate(c.rate);
        clock.advance(200ms);
        EXPECT_NEAR(timebase.seconds(), c.at250, 1e-9);
    }

    timebase.setRateAndTime(1, CMTimeMakeWithSeconds(20, 90000), clock.continuous() - 100ms);
    EXPECT_NEAR(timebase.seconds(), 20.1, 1e-9);
}

}  // namespace
}  // namespace cm_timebase_tests
