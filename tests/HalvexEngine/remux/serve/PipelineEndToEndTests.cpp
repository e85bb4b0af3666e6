// The whole producing half behind the real loopback server: an ffmpeg-made Matroska source is read,
// planned and produced by the pump into the segment cache while the ffmpeg tool plays the master
// playlist over HTTP from the video segment provider, which paces the producer by the segments the
// player asks for. The played copy decodes to every frame of the source, on monotonic timestamps.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "tests/HalvexEngine/remux/produce/support/FMP4Probe.h"
#include "tests/HalvexEngine/remux/produce/support/PipelineRun.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/RemuxSources.h"

namespace halvex {
namespace {

TEST(PipelineEndToEnd, AnHLSClientPlaysTheWholeSourceWhileItIsProduced) {
    struct Case {
        std::string name;
        std::filesystem::path file;
        std::string codecs;
    };
    const std::vector<Case> cases{
        {"H.264 with B-frames and AC-3", varnu::testing::h264WithAudio("ac3", 20), "avc1.640015,ac-3"},
        {"HEVC Main10 PQ with AAC", varnu::testing::hevc10PQSource(12), "hvc1.2.4.L60.90,mp4a.40.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        varnu::testing::ScratchDirectory scratch("pipeline-e2e");
        auto source = varnu::testing::openPipelineSource(c.file);
        auto cache = std::make_shared<SegmentCache>(3, 3, 0, scratch.path() / "segments");
        auto inputs = varnu::testing::producerInputs(source, cache, 0);
        inputs.bufferAheadSegments = 2;  // the player's requests move the producer on
        auto producer = HLSSegmentProducer::make(inputs);

        VideoSegmentProvider::Configuration config;
        config.cache = cache;
        config.segments = source.plan;
        config.codecsString = c.codecs;
        config.resolution = VideoResolution{320, 240};
        config.frameRate = 25;
        config.restartHandler = [](std::int64_t) { ADD_FAILURE() << "a sequential player needs no reposition"; };
        std::mutex servedLock;
        std::set<std::int64_t> served;
        config.segmentServedHandler = [&](std::int64_t index, bool whole) {
            std::lock_guard guard(servedLock);
            if (whole) served.insert(index);
        };
        auto provider = std::make_shared<VideoSegmentProvider>(config);
        HLSLocalServer server(provider);
        server.start();
        producer->start();

        const auto master = server.playlistURL();
        ASSERT_TRUE(master);
        const auto played = scratch.path() / "played.mp4";
        const auto copied = varnu::testing::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist",
                                                        "http,tcp", "-i", master->absoluteString(), "-map", "0", "-c",
                                                        "copy", "-y", played.string()});
        ASSERT_EQ(copied.exitCode, 0);
        EXPECT_TRUE(producer->waitUntilFinished(30));
        EXPECT_EQ(producer->exitReason()->kind, HLSSegmentProducer::PumpExitReason::Kind::eof);

        const auto media = varnu::testing::probeFile(played);
        EXPECT_EQ(varnu::testing::wholeAndMonotonic(media, c.file), "");
        EXPECT_NEAR(media.durationSeconds, source.durationSeconds, 0.2);
        {
            std::lock_guard guard(servedLock);
            EXPECT_EQ(served.size(), source.plan.size());  // every segment went out whole
        }

        server.stop();
        producer->requestStop();
        producer->waitUntilFinished(10);
        cache->close();
    }
}

}  // namespace
}  // namespace halvex
