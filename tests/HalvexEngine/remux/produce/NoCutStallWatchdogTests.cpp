// The no-cut stall watchdog's verdicts, fed as a pump would feed it: slow delivery after a
// finalisation is held at most six times and then exits as a wedge; a starving source exits after
// 35 s unless the consumer still has runway (held, also at most six times); a join that never cut
// exits after 35 s whatever it reads; a parked pump is not judged; an exit latches.
#include <gtest/gtest.h>

#include "HalvexEngine/ffmpeg/MediaTimestamp.h"
#include "HalvexEngine/remux/produce/NoCutStallWatchdog.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// No real clock is read: TimePoint converts through duration_cast like any duration, so the tests
// name moments as plain seconds counted from zero.
NoCutStallWatchdog::TimePoint at(double seconds) {
    return std::chrono::duration_cast<NoCutStallWatchdog::TimePoint>(Seconds(seconds));
}

// One window of reading: `packets` packets, of which one video packet per 25, whose presentation
// times (1/1000 ticks) run from `videoFromMs` to `videoToMs`.
void feed(NoCutStallWatchdog& watchdog, int packets, std::int64_t videoFromMs, std::int64_t videoToMs) {
    // At least two video packets, since the spacing below divides by videoCount - 1.
    const int videoCount = std::max(packets / 25, 2);
    // Counts every packet of the window. The noteVideoPacket calls below classify some of them and
    // add nothing to the total: 450 packets bring 18 video notes, and windowPackets is still
    // expected to be 450.
    for (int i = 0; i < packets; ++i) watchdog.notePacketRead();
    for (int i = 0; i < videoCount; ++i) {
        // Multiplying before the integer division puts the last packet exactly on videoToMs: with
        // 18 packets over 3000 ms, the second lands at 176 and the last at 3000 * 17 / 17 = 3000.
        watchdog.noteVideoPacket(videoFromMs + (videoToMs - videoFromMs) * i / (videoCount - 1), i == 0, false);
    }
}

TEST(NoCutStallWatchdog, SlowDeliveryIsHeldSixTimesThenExitsAsAWedge) {
    NoCutStallWatchdog watchdog(0.001);
    watchdog.noteSegmentFinalized(at(0));
    double t = 0;
    std::int64_t pts = 0;
    for (int hold = 1; hold <= 6; ++hold) {
        feed(watchdog, 45 * 10, pts, pts + 3000);  // 45 packets/s, 3 s of video per window
        pts += 3000;
        // This early call must leave the window untouched, because the one half a second later
        // still expects all 450 packets.
        EXPECT_EQ(watchdog.evaluate(at(t + 10), false).verdict, 0) << "a window of exactly 10 s is not judged";
        t += 10.5;
        // A hold starts a new window at the moment of its verdict. Without that, the second round
        // would report 900 packets and 6 s of video instead of 450 and 3 s.
        const auto verdict = watchdog.evaluate(at(t), false);
        EXPECT_EQ(verdict.verdict, 0x01) << "hold " << hold;
        EXPECT_EQ(verdict.consecutiveHolds, hold);
        EXPECT_NEAR(verdict.videoAdvanceSeconds, 3.0, 1e-9);
        // The rate divides by the time that really passed, 10.5 s, giving about 42.9 packets/s.
        EXPECT_NEAR(verdict.packetsPerSecond, 450 / 10.5, 1e-9);
        EXPECT_EQ(verdict.windowPackets, 450);
        EXPECT_FALSE(watchdog.exitLatched());
    }
    // The seventh window is fed exactly like the six before it, so the spent holds alone turn the
    // verdict into an exit.
    feed(watchdog, 45 * 10, pts, pts + 3000);
    t += 10.5;
    const auto exit = watchdog.evaluate(at(t), false);
    EXPECT_EQ(exit.verdict, 0x81);
    EXPECT_EQ(exit.consecutiveHolds, 6);
    // packetsRead runs over the watchdog's whole life, 3150 here, while windowPackets starts again
    // with each window.
    EXPECT_EQ(exit.packetsRead, 7 * 450);
    EXPECT_TRUE(watchdog.exitLatched());
    // Latched: nothing more, whatever comes.
    feed(watchdog, 1000, 0, 1);
    EXPECT_EQ(watchdog.evaluate(at(t + 100), true), NoCutStallVerdict{});
    EXPECT_TRUE(watchdog.exitLatched());
}

TEST(NoCutStallWatchdog, VerdictsByRateAdvanceRunwayAndFinalisation) {
    struct Case {
        std::string name;
        bool finalized;        // noteSegmentFinalized at 0, else armIfUnarmed at 0
        int packetsPerSecond;  // over the window
        // Zero means that no video packet is noted at all, which reads back as an advance of -1
        // and not 0.
        std::int64_t advanceMs;
        bool runway;
        double evaluateAt;
        std::uint8_t verdict;
    };
    // The first row differs from the held windows of the test above in its video advance, 1 s
    // against 3 s, and that turns a hold into an exit. The never-cut rows pass runway as true to
    // show that it earns no hold before a first finalisation.
    const std::vector<Case> cases{
        {"fast, too little video advance: a wedge", true, 45, 1000, false, 10.5, 0x81},
        {"fast, but not past 10 s", true, 45, 1000, false, 10, 0},
        {"slow after a finalisation: not before 35 s", true, 5, 0, true, 35, 0},
        {"slow past 35 s with runway: outage hold", true, 5, 0, true, 36, 0x41},
        {"slow past 35 s without runway: starvation", true, 5, 0, false, 36, 0x81},
        {"silent past 35 s: starvation", true, 0, 0, false, 36, 0x81},
        {"never cut, fast: exits past 35 s", false, 100, 30000, true, 36, 0x80},
        {"never cut, silent: exits past 35 s", false, 0, 0, true, 36, 0x80},
        {"never cut, not past 35 s", false, 100, 30000, true, 35, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoCutStallWatchdog watchdog(0.001);
        if (c.finalized) {
            watchdog.noteSegmentFinalized(at(0));
        } else {
            watchdog.armIfUnarmed(at(0));
        }
        // The cast drops the fraction: 45 packets/s over 10.5 s is 472.5, so 472 packets are fed.
        const int packets = static_cast<int>(c.packetsPerSecond * c.evaluateAt);
        for (int i = 0; i < packets; ++i) watchdog.notePacketRead();
        if (c.advanceMs > 0) {
            watchdog.noteVideoPacket(0, true, false);
            // Two timestamps are enough, as the advance spans the window's video: 0 to 30000 ticks
            // of 0.001 s is 30 s. The last argument marks this packet as synthesized.
            watchdog.noteVideoPacket(c.advanceMs, false, true);
        }
        watchdog.noteAudioPacket();
        // Neither the audio nor the foreign note raises windowPackets, so the silent rows still
        // expect 0 there.
        watchdog.noteForeignPacket(7);
        const auto verdict = watchdog.evaluate(at(c.evaluateAt), c.runway);
        EXPECT_EQ(verdict.verdict, c.verdict);
        EXPECT_EQ(watchdog.exitLatched(), verdict.isExit());
        // A window that is not judged returns a default verdict, with none of the measurements
        // checked below filled in.
        if (verdict.verdict == 0) {
            EXPECT_EQ(verdict, NoCutStallVerdict{});
            continue;
        }
        EXPECT_DOUBLE_EQ(verdict.sinceSeconds, c.evaluateAt);
        EXPECT_EQ(verdict.windowPackets, packets);
        EXPECT_EQ(verdict.videoPackets, c.advanceMs > 0 ? 2 : 0);
        EXPECT_EQ(verdict.synthesizedVideoPackets, c.advanceMs > 0 ? 1 : 0);
        EXPECT_EQ(verdict.audioPackets, 1);
        EXPECT_EQ(verdict.foreignPackets, 1);
        EXPECT_EQ(verdict.lastForeignStreamIndex, 7);
        EXPECT_DOUBLE_EQ(verdict.videoAdvanceSeconds, c.advanceMs > 0 ? c.advanceMs / 1000.0 : -1.0);
    }
}

TEST(NoCutStallWatchdog, OutageHoldsRunOutAfterSixAndAFinalisationResetsThem) {
    NoCutStallWatchdog watchdog(0.001);
    watchdog.noteSegmentFinalized(at(0));
    double t = 0;
    for (int hold = 1; hold <= 6; ++hold) {
        // No packet is ever fed here. Each hold restarts the window, so every step must again
        // exceed 35 s.
        t += 36;
        const auto verdict = watchdog.evaluate(at(t), true);
        ASSERT_EQ(verdict.verdict, 0x41) << hold;
        EXPECT_EQ(verdict.consecutiveHolds, hold);
    }
    // A finalisation now starts over: six more holds are allowed.
    watchdog.noteSegmentFinalized(at(t));
    t += 36;
    EXPECT_EQ(watchdog.evaluate(at(t), true).consecutiveHolds, 1);
    for (int hold = 2; hold <= 6; ++hold) {
        t += 36;
        ASSERT_EQ(watchdog.evaluate(at(t), true).verdict, 0x41);
    }
    t += 36;
    // Runway is still reported, but with six holds used up it no longer delays the exit.
    const auto exit = watchdog.evaluate(at(t), true);
    EXPECT_EQ(exit.verdict, 0x81);
    EXPECT_EQ(exit.consecutiveHolds, 6);
}

TEST(NoCutStallWatchdog, AParkedPumpIsNotJudgedAndResumingRestartsTheWindow) {
    NoCutStallWatchdog watchdog(0.001);
    watchdog.noteSegmentFinalized(at(0));
    feed(watchdog, 100, 0, 1000);
    watchdog.setReading(false, at(5));
    // 100 s after the finalisation this would be far past the limit if the pump were still
    // reading.
    EXPECT_EQ(watchdog.evaluate(at(100), false), NoCutStallVerdict{});
    watchdog.setReading(false, at(101));  // no change: nothing
    watchdog.setReading(true, at(200));
    EXPECT_EQ(watchdog.evaluate(at(235), false).verdict, 0) << "the window starts at the resume";
    const auto verdict = watchdog.evaluate(at(235.5), false);
    // The finalisation is remembered across the pause: a watchdog that had never seen a cut would
    // give 0x80.
    EXPECT_EQ(verdict.verdict, 0x81);
    EXPECT_DOUBLE_EQ(verdict.sinceSeconds, 35.5);
    EXPECT_EQ(verdict.windowPackets, 0);
    // The 100 packets read before parking have left the window but stay in the running total.
    EXPECT_EQ(verdict.packetsRead, 100);
    EXPECT_EQ(verdict.lastForeignStreamIndex, -1);
    EXPECT_DOUBLE_EQ(verdict.videoAdvanceSeconds, -1.0);
}

TEST(NoCutStallWatchdog, ArmingTwiceKeepsTheFirstReferenceAndUnarmedIsNeverJudged) {
    NoCutStallWatchdog unarmed(0.001);
    EXPECT_EQ(unarmed.evaluate(at(1000), false), NoCutStallVerdict{});

    NoCutStallWatchdog watchdog(0);  // unknown time base: no video advance
    watchdog.armIfUnarmed(at(0));
    // If this second call moved the reference to 30, only 6 s would have passed at 36 and there
    // would be no verdict.
    watchdog.armIfUnarmed(at(30));
    watchdog.noteVideoPacket(0, true, false);
    watchdog.noteVideoPacket(90000, false, false);
    // A packet without a timestamp still counts as video, hence the 3 expected below.
    watchdog.noteVideoPacket(noTimestamp, false, false);
    const auto verdict = watchdog.evaluate(at(36), false);
    EXPECT_EQ(verdict.verdict, 0x80);
    EXPECT_DOUBLE_EQ(verdict.sinceSeconds, 36);
    EXPECT_DOUBLE_EQ(verdict.videoAdvanceSeconds, -1.0);
    EXPECT_EQ(verdict.videoPackets, 3);
    EXPECT_EQ(verdict.videoKeyframes, 1);
}

}  // namespace
}  // namespace halvex
