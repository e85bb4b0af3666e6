// The facade's disc inspection: a thin entry over the disc readers' report.
#include <gtest/gtest.h>

#include "HalvexEngine/HalvexEngine.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/DiscFixtures.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace {

// No check for exceptions is written out, because one escaping from any of these calls fails the
// test by itself.
TEST(HalvexEngineInspectDisc, ReportsWhatTheEngineMakesOfAnImageAndNeverThrows) {
    const auto dvd = HalvexEngine::inspectDisc(platform::URL::fileURL(varnu::testing::dvdImage()));
    EXPECT_EQ(dvd.kind, DiscInspection::Kind::dvdVideo);
    EXPECT_TRUE(dvd.wrapRecognized);
    EXPECT_EQ(dvd.wrapFormatHint, "mpeg");
    EXPECT_EQ(dvd.titles.size(), 2u);

    const auto bluRay = HalvexEngine::inspectDisc(platform::URL::fileURL(varnu::testing::bluRayImage()), true);
    EXPECT_EQ(bluRay.kind, DiscInspection::Kind::bluRay);
    EXPECT_EQ(bluRay.wrapFormatHint, "mpegts");
    EXPECT_TRUE(bluRay.bdmvPresent);

    // An ordinary media file is a valid input with an answer of its own, unlike the missing file
    // below.
    const auto media = HalvexEngine::inspectDisc(platform::URL::fileURL(varnu::testing::MediaFixtures::audioOnly()));
    EXPECT_EQ(media.kind, DiscInspection::Kind::notADisc);
    EXPECT_FALSE(media.wrapRecognized);

    // The path lies in a scratch directory where nothing was created. The report must equal a
    // default-built one in every field that its comparison covers, so a failed open leaves no
    // partial findings behind.
    varnu::testing::ScratchDirectory scratch("inspect-disc");
    const auto missing = HalvexEngine::inspectDisc(platform::URL::fileURL(scratch.path() / "missing.iso"));
    EXPECT_EQ(missing, DiscInspection{});
}

}  // namespace
}  // namespace halvex
