// The producer's stall watch on a live source: a source that stays silent with nothing left for the
// player is given up, and the host is asked to retune. Not a ThreadSanitizer suite: the watch's clock
// steps are timed against how fast the producer reads the live origin, which that build does several
// times slower.
#include <gtest/gtest.h>

#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/HalvexEngine/remux/session/LiveSessionFixture.h"
#include "tests/support/core/Eventually.h"

namespace halvex::session_live {
namespace {

TEST(SessionLiveStallWatch, ASourceSilentPastTheStallWatchWithNothingLeftToPlayEndsItsRunAndAsksForARetune) {
    testing::LogCapture capture;
    const auto stream = readFile(liveTransportStream());
    const auto keyframes = videoKeyframeOffsets(liveTransportStream());
    ASSERT_GE(keyframes.size(), 11u);
    LiveOrigin origin(stream);
    // The origin falls silent just before the keyframe that would close the tenth segment, so the
    // bytes it sent can give nine cuts and no more. The last of them may still be in the reader when
    // the clock moves (a read gathers on the session's clock before it hands over a part), and what
    // they hold can then reach the producer during the step: bytes that ended with a whole keyframe
    // would cut the tenth there and start the watch's silence again.
    origin.releaseBytes(keyframes[10]);
    platform::ManualClock clock;
    LiveSession live(origin.url(), &clock);
    live.start();
    ASSERT_TRUE(get(live.base + "media.m3u8"));
    ASSERT_TRUE(eventually([&] { return origin.sent() == keyframes[10]; }));
    ASSERT_TRUE(eventually([&] { return live.session->liveSegmentCount() == 9; }));
    // No poll comes and no window was closed: the consumer has no runway, so the quiet source is
    // given up at the stall watch's 35 s and the host is asked to retune.
    clock.advance(35s);
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return live.retunes == 0; }, 200ms));
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return live.retunes == 1; }));
    EXPECT_TRUE(loggedLine(capture, "[HLSSegmentProducer] no-cut stall: no segment finalized for 36s"));
    EXPECT_TRUE(loggedLine(capture, "pkt/s, source starvation); window video="));
    EXPECT_TRUE(loggedLine(capture, "[HLSSegmentProducer] pump finished: reason=segmentStall"));
    EXPECT_TRUE(loggedLine(capture,
                           "[HLSVideoEngine] live segment cutter stalled (likely SSAI ad pod); requesting "
                           "host retune to the server route"));
}

}  // namespace
}  // namespace halvex::session_live
