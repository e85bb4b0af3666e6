// The software-path escalation of media the system player refused: a refusal the native host
// publishes on the loopback route rebuilds the session once on the software route, which plays on;
// refusals outside its gate do nothing; a session that cannot be rebuilt gets the original failure.
#include <gtest/gtest.h>

#include "HalvexEngine/io/MediaSource.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "tests/HalvexEngine/facade/EngineMediaFixtures.h"
#include "tests/HalvexEngine/facade/EnginePlaybackHarness.h"

namespace halvex::testing {
namespace engine_escalation_tests {
namespace {

class EngineEscalationTest : public EnginePlaybackTest {
protected:
    static SoftwarePathEscalation::Request refusal(std::string domain, long code = -12927) {
        return SoftwarePathEscalation::Request{std::move(domain), code, "The media could not be decoded", 1.5};
    }
};

TEST_F(EngineEscalationTest, ARefusalOnTheLoopbackRouteRebuildsTheSessionOnTheSoftwarePathOnce) {
    run(engine->load(MediaSource::url(platform::URL::fileURL(secondNumberedMP4()))));
    ASSERT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
    ASSERT_TRUE(playUntil([&] { return playing() && engine->currentTime() >= 1.5; }));

    // The host publishes the refusal as it does when the player fails an item with CoreMedia's error.
    access->nativeHost()->pendingSoftwarePathEscalation = refusal("CoreMediaErrorDomain");
    ASSERT_TRUE(playUntil([&] { return logged("[HalvexEngine] #561 rebuilt on the software path"); }));
    EXPECT_EQ(linesContaining("[HalvexEngine] #561 AVPlayer refused the media (CoreMediaErrorDomain/-12927) at 1.50s; "
                              "rebuilding this session on the software path, which decodes it with libavcodec "
                              "instead: The media could not be decoded")
                  .size(),
              1u);
    EXPECT_EQ(engine->videoRoute.get(), VideoRoute::software);
    EXPECT_EQ(engine->loadedOptions().preferredDecodePath, DecodePath::software);
    ASSERT_TRUE(playUntil([&] { return playing() && engine->currentTime() >= 3.0; }));
    EXPECT_FALSE(engine->errorInfo.get());

    // The session now prefers software: a further refusal does nothing.
    run(engine->escalateRefusedMediaToSoftwarePath(refusal("CoreMediaErrorDomain")));
    EXPECT_EQ(linesContaining("[HalvexEngine] #561 AVPlayer refused").size(), 1u);
}

TEST_F(EngineEscalationTest, OnlyACoreMediaRefusalPassesAndAFailedRebuildSurfacesTheOriginalFailure) {
    // Another domain: nothing at all.
    run(engine->escalateRefusedMediaToSoftwarePath(refusal("NSURLErrorDomain")));
    EXPECT_TRUE(linesContaining("#561").empty());
    EXPECT_FALSE(engine->errorInfo.get());

    // Nothing plays, so the rebuild is refused: the refusal itself is published (code 0: none).
    run(engine->escalateRefusedMediaToSoftwarePath(refusal("CoreMediaErrorDomain", 0)));
    EXPECT_EQ(linesContaining("[HalvexEngine] #561 the software path cannot serve this session (").size(), 1u);
    ASSERT_TRUE(engine->errorInfo.get());
    EXPECT_EQ(*engine->errorInfo.get(),
              PlaybackErrorInfo::make(PlaybackErrorKind::nativeItemFailed(), "The media could not be decoded",
                                      std::string("CoreMediaErrorDomain"), std::nullopt));
    EXPECT_EQ(engine->state.get().kind(), PlaybackState::Kind::error);

    // The load's budget is spent: a second refusal in quick succession does nothing.
    run(engine->escalateRefusedMediaToSoftwarePath(refusal("CoreMediaErrorDomain")));
    EXPECT_EQ(linesContaining("[HalvexEngine] #561 AVPlayer refused").size(), 1u);
}

}  // namespace
}  // namespace engine_escalation_tests
}  // namespace halvex::testing
