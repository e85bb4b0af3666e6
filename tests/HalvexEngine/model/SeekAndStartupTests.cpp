/*
 * Checks the log text and terminal state of seek events, the progress figures derived from startup
 * checkpoints, and the equality of frame times. Startup progress moves through an optional that
 * advance() updates in place, and an accepted step also writes a log line, which the test
 * captures.
 */
#include "HalvexEngine/model/NativeVideoFrameTime.h"
#include "HalvexEngine/model/SeekEvent.h"
#include "HalvexEngine/model/SoftwareVideoFrameTime.h"
#include "HalvexEngine/model/StartupProgress.h"

#include <gtest/gtest.h>

#include "tests/HalvexEngine/log/LogCapture.h"

namespace halvex {
namespace {

TEST(SeekEventTest, DescriptionRoundsToTwoDecimals) {
    // The rendered time is printed for a landed seek, rounded from 61.966 to 61.97. The other
    // outcomes below print the target alone, and a rejection adds its reason in parentheses.
    SeekEvent landed{3, SeekEvent::Origin::programmatic, SeekEvent::Outcome::landed(61.966), 62};
    EXPECT_EQ(landed.description(), "seek#3 programmatic landed rendered=61.97 target=62.00");
    SeekEvent rejected{4, SeekEvent::Origin::nativeScrub, SeekEvent::Outcome::rejected(SeekEvent::Rejection::liveWithoutDVR), 1.5};
    EXPECT_EQ(rejected.description(), "seek#4 nativeScrub rejected(liveWithoutDVR) target=1.50");
    SeekEvent deferred{5, SeekEvent::Origin::deferred, SeekEvent::Outcome::superseded(), 0};
    EXPECT_EQ(deferred.description(), "seek#5 deferred superseded target=0.00");
}

// A seek that has merely begun can still end in another outcome, so it alone must report false;
// the list covers the four outcomes that end it.
TEST(SeekEventTest, OnlyBeganIsNotTerminal) {
    for (auto outcome : {SeekEvent::Outcome::landed(1), SeekEvent::Outcome::stalled(), SeekEvent::Outcome::superseded(),
                         SeekEvent::Outcome::rejected(SeekEvent::Rejection::noActiveSession)}) {
        EXPECT_TRUE((SeekEvent{1, SeekEvent::Origin::programmatic, outcome, 0}).isTerminal());
    }
    EXPECT_FALSE((SeekEvent{1, SeekEvent::Origin::programmatic, SeekEvent::Outcome::began(), 0}).isTerminal());
    EXPECT_NE(SeekEvent::Outcome::landed(1), SeekEvent::Outcome::landed(2));
}

TEST(StartupProgressTest, FiguresFollowTheCheckpoint) {
    // The generation, 3, plays no part in the figures. The routed checkpoint has 5 of 8 steps
    // completed, hence 5 / 8 = 0.625.
    StartupProgress routed{3, StartupCheckpoint::routed};
    EXPECT_EQ(routed.completed(), 5);
    EXPECT_EQ(StartupProgress::total, 8);
    EXPECT_DOUBLE_EQ(routed.fraction(), 0.625);
    EXPECT_EQ(routed.stage(), StartupStage::buildingSession);
    EXPECT_FALSE(routed.isComplete());
    StartupProgress presenting{3, StartupCheckpoint::presenting};
    EXPECT_DOUBLE_EQ(presenting.fraction(), 1.0);
    EXPECT_EQ(presenting.stage(), StartupStage::presenting);
    EXPECT_TRUE(presenting.isComplete());
    EXPECT_FALSE(startupCheckpointFromRawValue(9));
    EXPECT_EQ(startupCheckpointFromRawValue(0), StartupCheckpoint::dispatched);
    // Nine checkpoints but a total of eight, because the first, dispatched, has raw value 0 and
    // counts as no step completed. Raw value 9 is therefore out of range.
    ASSERT_EQ(allStartupCheckpoints().size(), 9u);
    EXPECT_EQ(rawValue(StartupStage::awaitingFirstFrame), "awaitingFirstFrame");
}

TEST(StartupProgressTest, AdvancesOnlyForwardWithinItsGeneration) {
    // Must exist before the calls to advance(), so that their log lines are caught.
    testing::LogCapture capture;
    std::optional<StartupProgress> none;
    // With no progress yet there is nothing to move, and the call does not create one.
    EXPECT_FALSE(StartupProgress::advance(none, StartupCheckpoint::routed, 1));
    std::optional<StartupProgress> progress = StartupProgress{3, StartupCheckpoint::dispatched};
    EXPECT_TRUE(StartupProgress::advance(progress, StartupCheckpoint::routed, 3));
    // Refused because streamsProbed lies behind routed. The next call names a later checkpoint but
    // belongs to generation 2, so it is refused as stale.
    EXPECT_FALSE(StartupProgress::advance(progress, StartupCheckpoint::streamsProbed, 3));
    EXPECT_FALSE(StartupProgress::advance(progress, StartupCheckpoint::ready, 2));
    EXPECT_EQ(progress->checkpoint, StartupCheckpoint::routed);
    // Four calls, one line: refused steps log nothing. The size is asserted because element 0 is
    // read next.
    ASSERT_EQ(capture.handled().size(), 1u);
    EXPECT_EQ(capture.handled()[0], "[HalvexEngine] #361 startup 5/8 routed (gen 3)");
}

TEST(FrameTimeTest, EqualityUsesEveryFieldAndTimeComparison) {
    NativeVideoFrameTime a{platform::CMTimeMake(1, 2), platform::CMTimeMake(3, 4), 7, true, 1};
    NativeVideoFrameTime b = a;
    b.epoch = 2;
    EXPECT_NE(a, b);
    // The epoch is restored first, so that the changed source time is the one thing left to
    // compare. 1/2 and 2/4 are the same instant, so times compare by value and not by their stored
    // numbers.
    b.epoch = 1;
    b.source = platform::CMTimeMake(2, 4);
    EXPECT_EQ(a, b);
    SoftwareVideoFrameTime s{platform::CMTimeMake(90000, 90000), 4};
    EXPECT_EQ(s, (SoftwareVideoFrameTime{platform::CMTimeMake(1, 1), 4}));
}

}  // namespace
}  // namespace halvex
