// The producer's stall watch on a live source that falls silent mid-segment with its connection held
// open: with nothing left for the player it is given up at 35 s, and the host is asked to retune;
// while the window it closed still feeds the player it is read on through six holds first. Either
// way the segment the silence cut into is listed only when the run ends, and nothing is restarted;
// a source back before the give-up has that segment cut at its next keyframe, and the window stays
// live. Not a ThreadSanitizer suite: the watch's clock steps are timed against how fast the producer
// reads the live origin, which that build does several times slower.
#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/HalvexEngine/remux/session/LiveSessionFixture.h"
#include "tests/support/core/Eventually.h"

namespace halvex::session_live {
namespace {

// Half a second into the thirteenth segment (whole transport packets): twelve segments can be cut
// from what comes before, the thirteenth stays open.
std::size_t halfIntoThirteenthSegment(const std::vector<std::size_t>& keyframes) {
    return (keyframes[12] + keyframes[13]) / 2 / 188 * 188;
}

// Starts `live` and waits until its origin has sent the `released` bytes it may and the session has
// cut `cut` segments from them.
void startAndCut(LiveSession& live, const LiveOrigin& origin, std::size_t released, int cut) {
    live.start();
    ASSERT_TRUE(get(live.base + "media.m3u8"));
    ASSERT_TRUE(eventually([&] { return origin.sent() == released; }));
    ASSERT_TRUE(eventually([&] { return live.session->liveSegmentCount() == cut; }));
}

TEST(SessionLiveStallWatch, ASourceSilentPastTheStallWatchWithNothingLeftToPlayEndsItsRunAndAsksForARetune) {
    testing::LogCapture capture;
    const auto stream = readTextFile(liveTransportStream());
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
    ASSERT_NO_FATAL_FAILURE(startAndCut(live, origin, keyframes[10], 9));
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

TEST(SessionLiveStallWatch, ASourceSilentMidSegmentIsReadOnThroughSixHoldsWhileThePlayerHasRunwayThenGivenUp) {
    testing::LogCapture capture;
    const auto stream = readTextFile(liveTransportStream());
    const auto keyframes = videoKeyframeOffsets(liveTransportStream());
    ASSERT_GE(keyframes.size(), 14u);
    LiveOrigin origin(stream);
    // Half a second into the thirteenth segment: twelve are cut, the thirteenth stays open.
    const auto silentFrom = halfIntoThirteenthSegment(keyframes);
    origin.releaseBytes(silentFrom);
    platform::ManualClock clock;
    LiveSession live(origin.url(), &clock);
    ASSERT_NO_FATAL_FAILURE(startAndCut(live, origin, silentFrom, 12));
    // The player is three segments behind the edge.
    ASSERT_TRUE(get(live.base + "seg9.mp4"));
    const auto listedNow = [&] {
        const auto playlist = get(live.base + "media.m3u8");
        return playlist ? listedSegments(*playlist) : std::vector<std::int64_t>{};
    };
    const auto restarted = [&] {
        return loggedLine(capture, "[HLSVideoEngine] live pump exited") ||
               loggedLine(capture, "[HLSVideoEngine] live reopen") || loggedLine(capture, "rebuilt in place");
    };

    // Past the give-up time (32 s for a target of 2 s) the player's poll finds the window finished.
    clock.advance(33s);
    const auto ended = get(live.base + "media.m3u8");
    ASSERT_TRUE(ended);
    EXPECT_NE(ended->find("#EXT-X-ENDLIST"), std::string::npos) << *ended;
    // Six times 36 s of silence: each is held, as the closed window still feeds the player, and the
    // segment the silence cut into stays unlisted.
    for (int hold = 1; hold <= 6; ++hold) {
        clock.advance(hold == 1 ? 3s : 36s);
        ASSERT_TRUE(eventually([&] {
            return loggedLine(capture, "[HLSSegmentProducer] #446 outage hold " + std::to_string(hold) +
                                           "/6: nothing cut for 36s");
        })) << hold;
        const auto listed = listedNow();
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(listed.back(), 11) << hold;
        EXPECT_EQ(live.session->liveSegmentCount(), 12);
        EXPECT_EQ(live.retunes, 0);
        EXPECT_FALSE(restarted());
    }
    // The seventh: the holds are spent, the run ends and the host is asked to retune, once.
    clock.advance(36s);
    ASSERT_TRUE(eventually([&] { return live.retunes == 1; }));
    EXPECT_TRUE(loggedLine(capture, "[HLSSegmentProducer] no-cut stall: no segment finalized for 36s"));
    EXPECT_TRUE(loggedLine(capture, "source starvation); window video=0 key=0 audio=0 foreign=0 holdsExhausted=6"));
    EXPECT_TRUE(loggedLine(capture, "[HLSSegmentProducer] pump finished: reason=segmentStall"));
    EXPECT_FALSE(restarted());
    // The run's end finishes the open segment: the half second that came before the silence.
    ASSERT_TRUE(eventually([&] { return live.session->liveSegmentCount() == 13; }));
    const auto last = decodeListed(live.base, {12}, live.scratch.path() / "last.mp4");
    EXPECT_GE(last, 8);
    EXPECT_LT(last, 25);
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return live.retunes == 1 && !restarted(); }, 200ms));
}

TEST(SessionLiveStallWatch, ASourceBackBeforeTheGiveUpCutsTheSegmentItLeftOpenAndTheWindowStaysLive) {
    testing::LogCapture capture;
    const auto stream = readTextFile(liveTransportStream());
    const auto keyframes = videoKeyframeOffsets(liveTransportStream());
    ASSERT_GE(keyframes.size(), 18u);
    LiveOrigin origin(stream);
    const auto silentFrom = halfIntoThirteenthSegment(keyframes);
    origin.releaseBytes(silentFrom);
    platform::ManualClock clock;
    LiveSession live(origin.url(), &clock);
    ASSERT_NO_FATAL_FAILURE(startAndCut(live, origin, silentFrom, 12));
    // The player is six segments behind the edge.
    ASSERT_TRUE(get(live.base + "seg6.mp4"));
    // Ten seconds of silence: the source has missed its cadence, but the player still has more than
    // a close would need, so the window stays live and the open segment unlisted.
    clock.advance(10s);
    const auto quiet = get(live.base + "media.m3u8");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->find("#EXT-X-ENDLIST"), std::string::npos) << *quiet;
    EXPECT_EQ(listedSegments(*quiet).back(), 11) << *quiet;
    EXPECT_TRUE(loggedLine(capture, "[VideoSegmentProvider] #446 the source has missed its cadence (quiet 10.00s"));
    // The source sends again: the segment it left open is cut at the next keyframe, with the half
    // second that came before the silence at its start, and the list goes on live.
    origin.releaseBytes(keyframes[17]);
    ASSERT_TRUE(eventually([&] { return live.session->liveSegmentCount() >= 16; }));
    const auto back = get(live.base + "media.m3u8");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->find("#EXT-X-ENDLIST"), std::string::npos) << *back;
    EXPECT_EQ(back->find("#EXT-X-DISCONTINUITY\n"), std::string::npos) << *back;
    const auto listed = listedSegments(*back);
    ASSERT_NE(std::find(listed.begin(), listed.end(), 12), listed.end()) << *back;
    EXPECT_EQ(decodeListed(live.base, {12}, live.scratch.path() / "resumed.mp4"), 25);
    EXPECT_TRUE(loggedLine(capture,
                           "[VideoSegmentProvider] #446 the source is cutting again and the window was never closed "
                           "(it was quiet for 10.00s at the widest"));
    EXPECT_EQ(live.retunes, 0);
    EXPECT_FALSE(loggedLine(capture, "[HLSVideoEngine] live pump exited"));
}

}  // namespace
}  // namespace halvex::session_live
