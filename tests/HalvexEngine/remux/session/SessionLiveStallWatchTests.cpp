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
    LiveOrigin origin(stream);
    origin.release(0.35);
    platform::ManualClock clock;
    LiveSession live(origin.url(), &clock);
    live.start();
    ASSERT_TRUE(get(live.base + "media.m3u8"));
    ASSERT_TRUE(eventually([&] { return origin.sent() + 188 >= static_cast<std::size_t>(0.35 * stream.size()); }));
    // The producer has cut every segment the released bytes hold (nine) before the session's clock
    // moves: bytes sent are not yet bytes read, and a cut made after the step would start the watch's
    // silence again at 35 s.
    ASSERT_TRUE(eventually([&] { return live.session->liveSegmentCount() >= 9; }));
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
