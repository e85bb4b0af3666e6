// The playback controller over the real engine: an ffmpeg-made HLS presentation loaded as remote HLS
// and an ffmpeg-made Matroska film loaded through the engine's remux route, both from a loopback
// server. While the picture plays, the snapshot's position follows the engine's clock by itself:
// it advances between two announcements of any other engine change (on the remote-HLS route the
// clock is the only thing that changes then).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/player/HalvexEngineAdapter.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "tests/support/avfoundation/HLSPlaybackFixtures.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;

class ControllerOnTheEngine : public ::testing::Test {
protected:
    void SetUp() override { HalvexEngineAdapter::install({}); }
    void TearDown() override {
        if (controller && controller->engine) controller->engine->stop(true);
        controller.reset();
        for (int i = 0; i < 50; ++i) platform::mainExecutor().runUntilIdle();
        // A closed player's engine hands its remux session's teardown to a thread of its own: the test
        // ends only once every one of them has, so no pump still reads the fake server while it goes.
        EXPECT_TRUE(halvex::HLSVideoEngine::waitForEveryTeardown(60s));
        HalvexPlaybackController::setEngineFactory(nullptr);
    }

    // Serves the files of `directory` under "/<name>", with ranges.
    void serveDirectory(const std::filesystem::path& directory) {
        server.setFallback([directory](const LoopbackRequest& request) {
            const auto file = directory / request.path.substr(1);
            if (request.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file))
                return LoopbackResponse::text(404, "not found");
            return LoopbackResponse::rangedContent(request, LoopbackContent::file(file.string()));
        });
    }

    struct Sample {
        int engineChanges = 0;  // the engine's other change announcements before this snapshot
        double position = 0;
    };

    // Loads and plays `url`, then records every published snapshot for a few seconds of playback.
    // True once two snapshots with no engine change between them show positions 0.2 s apart.
    void expectThePositionToFollowTheClock(const std::string& url) {
        auto& main = platform::mainExecutor();
        controller = HalvexPlaybackController::make();
        ASSERT_TRUE(controller->engine) << controller->startupError->value_or("");
        auto loading = platform::spawn(main, controller->load(url, {}, std::nullopt));
        ASSERT_TRUE(main.runUntil([&] { return loading.isFinished(); }, 90s));
        ASSERT_NO_THROW(loading.result());
        ASSERT_TRUE(
            main.runUntil([&] { return controller->snapshot->hasFirstFrame && controller->snapshot->position > 0; },
                          60s))
            << controller->snapshot->phase;

        auto* adapter = dynamic_cast<HalvexEngineAdapter*>(controller->engine.get());
        ASSERT_NE(adapter, nullptr);
        // The remux route republishes its seam shift on every tick of its clock, an engine change
        // that carries no position; it is not counted as another change.
        int changes = 0;
        std::vector<Sample> samples;
        auto announcements = adapter->engine()->objectWillChange().sink([&](const std::monostate&) { ++changes; });
        auto shifts = adapter->engine()->playlistShiftSeconds.publisher().dropFirst().sink([&](double) { --changes; });
        auto snapshots = controller->snapshot.publisher().dropFirst().sink([&](const VarnuPlaybackSnapshot& snapshot) {
            samples.push_back({changes, snapshot.position});
        });
        auto advancedAlone = [&] {
            for (std::size_t i = 0; i < samples.size(); ++i) {
                for (std::size_t j = i + 1; j < samples.size() && samples[j].engineChanges == samples[i].engineChanges;
                     ++j) {
                    if (samples[j].position - samples[i].position >= 0.2) return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(main.runUntil(advancedAlone, 20s)) << samples.size() << " snapshots, " << changes
                                                       << " engine changes, route " << controller->snapshot->videoRoute;
        // And the snapshot keeps the clock's values as they stand.
        main.runUntilIdle();
        EXPECT_NEAR(controller->snapshot->position, adapter->engine()->clock().currentTime().get(), 0.5);
        const double buffered = adapter->engine()->clock().bufferedPosition().get();
        if (std::isfinite(buffered)) {
            EXPECT_NEAR(controller->snapshot->bufferedPosition, std::max(buffered, 0.0), 0.5);
        }
    }

    LoopbackHTTPServer server;
    std::shared_ptr<HalvexPlaybackController> controller;
};

TEST_F(ControllerOnTheEngine, RemoteHLSPositionAdvancesWithTheClockAlone) {
    const auto presentation = hlsH264AAC();
    serveDirectory(presentation.directory);
    expectThePositionToFollowTheClock(server.url("/" + presentation.master));
    EXPECT_EQ(controller->snapshot->videoRoute, "remoteBypass");
}

TEST_F(ControllerOnTheEngine, RemuxedFilmPositionAdvancesWithTheClockAlone) {
    const auto film = MediaFixtures::h264AACFilm("controller-clock-h264-aac-12s.mkv", 12);
    serveDirectory(film.parent_path());
    expectThePositionToFollowTheClock(server.url("/" + film.filename().string()));
    EXPECT_EQ(controller->snapshot->videoRoute, "loopback");
}

}  // namespace
}  // namespace varnu::testing
