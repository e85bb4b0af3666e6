#pragma once
// The engine harness over a live HLS origin on loopback: a muxed rendition with a window of six
// segments, kept live while the engine plays, and a live load of it through the ingest.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "HalvexEngine/ingest/HLSLiveIngestReader.h"
#include "HalvexEngine/io/MediaSource.h"
#include "tests/HalvexEngine/facade/EnginePlaybackHarness.h"
#include "tests/support/hls/LiveHLSFixtures.h"
#include "tests/support/hls/LiveHLSOrigin.h"

namespace halvex::testing {

class LiveOriginPlaybackTest : public EnginePlaybackTest {
protected:
    LiveOriginPlaybackTest()
        : origin({varnu::testing::LiveHLSOrigin::Rendition("main", varnu::testing::liveMuxedSegments())},
                 varnu::testing::LiveHLSOrigin::Options{.windowSize = 6, .initiallyReleased = 6}) {
        // The origin stays live: one more segment once the newest one has been fetched.
        whileTicking = [this] {
            const auto now = std::chrono::steady_clock::now();
            if (fetchedThrough() == origin.released() - 1 && now - lastRelease > 700ms) {
                origin.release(1);
                lastRelease = now;
            }
        };
    }
    ~LiveOriginPlaybackTest() override { whileTicking = nullptr; }

    // The newest segment the ingest fetched (-1: none).
    std::int64_t fetchedThrough() {
        for (std::int64_t sequence = origin.released() - 1; sequence >= 0; --sequence) {
            if (origin.requestsFor("/main/seg" + std::to_string(sequence) + ".ts") > 0) return sequence;
        }
        return -1;
    }

    // A live load of the origin's main rendition, played until the ingest has fetched past the
    // segments there at the start; `route`, where given, is the video route the load must take.
    void loadLive(std::optional<VideoRoute> route = std::nullopt) {
        auto reader = HLSLiveIngestReader::make(*platform::URL::parse(origin.mediaPlaylistURL("main")), {},
                                                HLSLiveIngestReader::Role::mainVideo, std::nullopt, nullptr);
        LoadOptions options;
        options.isLive = true;
        run(engine->load(MediaSource::custom(reader, std::string("mpegts")), std::nullopt, options));
        ASSERT_TRUE(engine->isLive.get());
        if (route) {
            ASSERT_EQ(engine->videoRoute.get(), *route);
        }
        ASSERT_TRUE(playUntil([&] { return playing() && fetchedThrough() >= 6; }));
    }

    varnu::testing::LiveHLSOrigin origin;
    std::chrono::steady_clock::time_point lastRelease = std::chrono::steady_clock::now();
};

}  // namespace halvex::testing
