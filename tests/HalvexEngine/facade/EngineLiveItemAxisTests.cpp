// The live item axis on a real live load: a live HLS stream from a loopback origin, ingested and
// played on the loopback remux route. The item's axis offset is stated once from the manifest that
// placed it, the producer's resident window maps onto the session axis, a seek target is clamped
// into that window and moved onto the item's clock, and the rejoin placement audit writes at most a
// line a second while its window is open.
#include <gtest/gtest.h>

#include "tests/HalvexEngine/facade/LiveOriginPlaybackTest.h"

namespace halvex::testing {
namespace engine_live_item_axis_tests {
namespace {

class EngineLiveItemAxisTest : public LiveOriginPlaybackTest {
protected:
    // The load on the loopback remux route, where the item axis is stated.
    void loadLive() { LiveOriginPlaybackTest::loadLive(VideoRoute::loopback); }
};

TEST_F(EngineLiveItemAxisTest, TheItemAxisIsStatedOnceAndSeekTargetsLandInsideTheProducerWindow) {
    loadLive();
    // The first item of the session is stated once, by the manifest that placed it.
    ASSERT_TRUE(playUntil([&] { return logged("#454 the playlist this item loaded begins"); }));
    playFor(2);
    EXPECT_EQ(linesContaining("#454 the playlist this item loaded begins").size(), 1u);
    EXPECT_EQ(linesContaining("the reconstruction this replaces").size(), 1u);
    EXPECT_FALSE(logged("#446 this item's playlist began"));
    EXPECT_FALSE(engine->liveItemAxisIsStale());

    const auto window = engine->nativeLiveSegmentWindow();
    ASSERT_TRUE(window.has_value());
    EXPECT_LT(window->first, window->second);
    const double offset = access->liveItemAxisOffsetSeconds();
    const double shift = engine->playlistShiftSeconds.get();
    struct Case {
        const char* name;
        double sessionSeconds;
        double expectedSession;
    };
    for (const auto& c : {Case{"below the window", window->first - 100, window->first},
                          Case{"inside", (window->first + window->second) / 2, (window->first + window->second) / 2},
                          Case{"beyond the edge", window->second + 100, window->second}}) {
        SCOPED_TRACE(c.name);
        const auto target = engine->liveItemSeekTarget(c.sessionSeconds);
        ASSERT_TRUE(target.has_value());
        EXPECT_NEAR(*target, std::max(0.0, c.expectedSession - shift - offset), 1e-6);
    }
}

TEST_F(EngineLiveItemAxisTest, ThePlacementAuditWritesALineASecondWhileItsWindowIsOpen) {
    loadLive();
    // Closed window: nothing.
    engine->auditLivePlacement();
    EXPECT_FALSE(logged("#446 placement audit"));

    const auto opened = env.clock.continuous();
    access->liveRejoinAuditUntil() = opened + 3s;
    engine->auditLivePlacement();
    engine->auditLivePlacement();  // within the same second: no second line
    ASSERT_EQ(linesContaining("#446 placement audit").size(), 1u);
    const std::string line = linesContaining("#446 placement audit").front();
    EXPECT_NE(line.find("s in item range "), std::string::npos) << line;
    EXPECT_NE(line.find("the producer holds "), std::string::npos) << line;
    env.clock.advance(1100ms);
    engine->auditLivePlacement();
    EXPECT_EQ(linesContaining("#446 placement audit").size(), 2u);
    // The first step at or after the end closes the window for good.
    env.clock.advance(2s);
    engine->auditLivePlacement();
    EXPECT_FALSE(access->liveRejoinAuditUntil().has_value());
    env.clock.advance(1100ms);
    engine->auditLivePlacement();
    EXPECT_EQ(linesContaining("#446 placement audit").size(), 2u);
}

}  // namespace
}  // namespace engine_live_item_axis_tests
}  // namespace halvex::testing
