// Scrub thumbnails from the remux session's cached segments on a second-numbered video: the still
// of a time is the first frame of the cached segment holding it, two times in one segment give the
// same still, extractors are kept per segment (most recent last) and shut down by the teardown,
// and routes without a segment cache give none.
#include <gtest/gtest.h>

#include <cmath>

#include "HalvexEngine/io/MediaSource.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "tests/HalvexEngine/facade/EngineMediaFixtures.h"
#include "tests/HalvexEngine/facade/EnginePlaybackHarness.h"

namespace halvex::testing {
namespace engine_scrub_thumbnail_tests {
namespace {

class EngineScrubThumbnailTest : public EnginePlaybackTest {
protected:
    // The still at `seconds`, asked again while playback moves on until the segment is cached.
    HalvexEngine::ScrubStill stillAt(double seconds) {
        HalvexEngine::ScrubStill still;
        playUntil(
            [&] {
                still = run(engine->vodScrubThumbnail(seconds, 160));
                return still != nullptr;
            },
            30s);
        return still;
    }
};

TEST_F(EngineScrubThumbnailTest, AVODStillIsTheFirstFrameOfTheCachedSegmentHoldingTheTime) {
    run(engine->load(MediaSource::url(platform::URL::fileURL(secondNumberedMP4()))));
    ASSERT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
    ASSERT_TRUE(engine->supportsCacheBackedStills());
    ASSERT_TRUE(playUntil([&] { return playing() && engine->currentTime() >= 0.5; }));
    const auto plan = access->nativeVideoSession()->segmentPlan();
    ASSERT_GE(plan.size(), 2u);

    for (std::size_t index = 0; index < std::min<std::size_t>(plan.size(), 3); ++index) {
        SCOPED_TRACE(index);
        const auto& segment = plan[index];
        const auto early = stillAt(segment.startSeconds + 0.2 * segment.durationSeconds);
        const auto late = stillAt(segment.startSeconds + 0.8 * segment.durationSeconds);
        ASSERT_TRUE(early);
        ASSERT_TRUE(late);
        EXPECT_EQ(numberedSecondOf(*early), static_cast<int>(std::floor(segment.startSeconds + 0.01)));
        EXPECT_EQ(early->pixels(), late->pixels()) << "both ask the segment's extractor for its first frame";
        const auto kept = access->scrubThumbnailSegments();
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.back(), static_cast<int>(index));
        EXPECT_LE(kept.size(), 6u);
    }
    // Asking for the first segment again moves its extractor to the end without making another.
    const auto count = access->scrubThumbnailSegments().size();
    ASSERT_TRUE(stillAt(plan[0].startSeconds + 0.1));
    EXPECT_EQ(access->scrubThumbnailSegments().size(), count);
    EXPECT_EQ(access->scrubThumbnailSegments().back(), 0);

    // The teardown shuts every extractor down; without a session there is no still.
    const auto extractors = access->scrubThumbnailExtractors();
    ASSERT_FALSE(extractors.empty());
    engine->stop();
    EXPECT_TRUE(access->scrubThumbnailSegments().empty());
    EXPECT_TRUE(playUntil(
        [&] { return std::all_of(extractors.begin(), extractors.end(), [](const auto& e) { return e.expired(); }); }));
    EXPECT_EQ(run(engine->vodScrubThumbnail(plan[0].startSeconds, 160)), nullptr);
}

TEST_F(EngineScrubThumbnailTest, RoutesWithoutASegmentCacheGiveNoStill) {
    LoadOptions options;
    options.preferredDecodePath = DecodePath::software;
    run(engine->load(MediaSource::url(platform::URL::fileURL(secondNumberedMP4())), std::nullopt, options));
    ASSERT_EQ(engine->videoRoute.get(), VideoRoute::software);
    EXPECT_FALSE(engine->supportsCacheBackedStills());
    EXPECT_EQ(run(engine->scrubThumbnail(1.0, 160)), nullptr);
    EXPECT_EQ(run(engine->liveScrubThumbnail(1.0, 160)), nullptr) << "not live";
    EXPECT_TRUE(access->scrubThumbnailSegments().empty());
}

}  // namespace
}  // namespace engine_scrub_thumbnail_tests
}  // namespace halvex::testing
