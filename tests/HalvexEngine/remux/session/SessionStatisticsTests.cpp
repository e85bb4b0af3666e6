// The statistics of a remux session: a session that never started reports nothing; a session reading
// an HTTP source through two restarts counts the bytes it fetched and the fragment bytes its replaced
// producers muxed.
#include <gtest/gtest.h>

#include <iterator>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/RemuxSources.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;

TEST(SessionStatistics, ASessionThatNeverStartedReportsNothing) {
    HLSVideoEngine::Configuration config;
    config.url = varnu::testing::h264GOPSource(12, 25, "mp4").string();
    auto session = HLSVideoEngine::make(config);
    auto stats = session->diagnosticStats();
    stats.packetsAlive = 0;  // process-wide counters, not the session's
    stats.packetsTotalAllocs = 0;
    EXPECT_EQ(stats, HLSVideoEngine::DiagnosticStats{});
    EXPECT_EQ(session->sourceBytesFetched(), 0);
    EXPECT_EQ(session->producerRestartCount(), 0);
    EXPECT_EQ(session->muxerLifetimeFragmentBytes(), 0);
    EXPECT_EQ(session->residentSecondsAhead(5), 0);
    EXPECT_EQ(session->liveSegmentCount(), 0);
    EXPECT_EQ(session->playlistShiftSeconds(), 0);
}

TEST(SessionStatistics, CountersSpanTheProducersAnHTTPSessionReplaced) {
    const auto file = varnu::testing::h264GOPSource(30, 25, "mp4");
    const std::string content = varnu::testing::readTextFile(file);
    varnu::testing::LoopbackHTTPServer origin;
    origin.route("/film.mp4", [&](const varnu::testing::LoopbackRequest& request) {
        return varnu::testing::LoopbackResponse::ranged(request, content, "video/mp4");
    });
    varnu::testing::ScratchDirectory scratch("session-statistics");
    HLSVideoEngine::Configuration config;
    config.url = origin.url("/film.mp4");
    config.segmentRoot = scratch.path() / "segments";
    auto session = HLSVideoEngine::make(config);
    session->start();
    const auto plan = session->segmentPlan();
    ASSERT_GE(plan.size(), 6u);
    const auto directory = *session->sessionDirectory();
    // Produced: in the session's cache, whose books take a segment a moment after its file is
    // renamed into place.
    auto produced = [&](int index) {
        return varnu::testing::eventually(
            [&] {
                return std::filesystem::exists(directory / ("seg-" + std::to_string(index) + ".m4s")) &&
                       session->residentSecondsAhead(plan[static_cast<std::size_t>(index)].startSeconds) > 0;
            },
            20s);
    };
    ASSERT_TRUE(produced(1));
    for (const int index : {3, 5}) {
        session->restartProducer(index, true);
        ASSERT_TRUE(produced(index));
    }
    const auto stats = session->diagnosticStats();
    EXPECT_GT(stats.avioBytesFetched, 0);
    EXPECT_GE(session->sourceBytesFetched(), stats.avioBytesFetched);
    // The replaced producers' fragments count in the session's total, not in the running producer's.
    EXPECT_GT(session->muxerLifetimeFragmentBytes(), stats.muxerLifetimeFragmentBytes);
    EXPECT_GT(stats.segmentCacheCount, 0);
    EXPECT_GT(session->residentSecondsAhead(plan[5].startSeconds), 0);
    EXPECT_EQ(session->liveSegmentCount(), 0);
    session->stop();
    session->waitForTeardown();
}

}  // namespace
}  // namespace halvex
