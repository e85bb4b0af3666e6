// The candidate switch on the real engine: an ffmpeg-made Matroska film served by the fake Emby server on
// two routes, the old playback loaded from route 0, the candidate proven on route 1 at the old
// position and committed, one engine left playing.
#include <nlohmann/json.hpp>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "VarnuIOS/player/HalvexEngineAdapter.h"
#include "VarnuIOS/player/HalvexPlaybackHost.h"
#include "VarnuIOS/player/screen/EmbyCandidateSwitch.h"
#include "VarnuIOS/player/screen/EmbyPlayerSessionSupport.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/support/media/MediaFixtures.h"

namespace varnu::testing {
namespace {

using platform::JSON;

// Runs the same switch without scripts or a manual host clock, so readiness depends on real
// decoding. Work is spread over two executors: the fixture's own for the model and the main one
// for the host. The host is made in each test and released in TearDown.
class RealEngineSwitchTest : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        // Has to precede the making of the host in each test, because the controllers get their
        // engines from what is installed here.
        HalvexEngineAdapter::install({});
        // Twelve seconds leave about eight to play after the resume position of 4 s.
        file = MediaFixtures::h264AACFilm("switch-h264-aac-12s.mkv", 12);
        emby.serveFile("film-1", file, "video/x-matroska");
        emby.setPlaybackInfo("film-1",
                             JSON{{"PlaySessionId", "ps-real"},
                                  {"MediaSources",
                                   JSON::array({JSON{{"Id", "ms-real"},
                                                     {"Path", "/media/film.mkv"},
                                                     {"Container", "mkv"},
                                                     {"Name", "MKV"},
                                                     {"SupportsDirectPlay", true},
                                                     {"DirectStreamUrl", "/videos/film-1/stream.mkv?Static=true"},
                                                     {"MediaStreams", JSON::array()}}})}});
        makeModel();
        signIn();
        model->addRoutes("备用", emby.serverURL(1));
        model->preferences.modify([](auto& p) { p.localPrecacheEnabled = false; });
        executor.runUntilIdle();
        item = run(client->item(aliceOn(0), "film-1"));
    }
    void TearDown() override {
        // The order matters: releasing the host starts the engines' shutdown, the main executor
        // runs what that leaves behind, the teardown threads are waited for, and only then does
        // the base fixture go.
        host.reset();
        drainMain();
        // A closed player's engine hands its remux session's teardown to a thread of its own: the test
        // ends only once every one of them has, so no pump still reads the fake server while it goes.
        EXPECT_TRUE(halvex::HLSVideoEngine::waitForEveryTeardown(std::chrono::seconds(60)));
        HalvexPlaybackController::setEngineFactory(nullptr);
        EmbyModelTest::TearDown();
    }
    void drainMain() {
        // Limited to 50 passes, so it ends even if work keeps arriving. It does not wait for other
        // threads; the teardown wait after it does.
        for (int i = 0; i < 50; ++i) platform::mainExecutor().runUntilIdle();
    }
    template <class T>
    T drive(platform::Task<T> task) {
        platform::BlockingWaitOptions options;
        options.executor = &executor;
        options.timeLimit = std::chrono::seconds(60);
        // Both executors are pumped, since a task on one may wait for work on the other. Pumping
        // only the fixture's executor would leave the host's work on the main one standing still.
        options.whileWaiting = [this] {
            executor.runUntilIdle();
            platform::mainExecutor().runUntilIdle();
            clock.fireDueTimers();
        };
        return platform::blockingWait(std::move(task), std::move(options));
    }

    std::filesystem::path file;
    EmbyMediaItem item;
    std::shared_ptr<HalvexPlaybackHost> host;
};

TEST_F(RealEngineSwitchTest, CandidateOnTheOtherRouteTakesOverAtThePosition) {
    host = HalvexPlaybackHost::make(platform::mainExecutor());
    // This handle is kept through the commit, so the old controller's snapshot can still be read
    // after the host has moved on.
    auto old = *host->active;
    // A controller may have no engine when its start failed; the startup error is then printed as
    // the reason.
    ASSERT_TRUE(old->engine) << old->startupError->value_or("");
    EmbyPlaybackSource current = drive(model->playbackSource(item, false, false));
    ASSERT_TRUE(current.url.starts_with(emby.serverURL(0))) << current.url;
    // The position is in seconds here but in milliseconds in the request: 4.0 and 4'000 are the
    // same place in the film.
    drive(old->load(current.url, embyStreamRequestHeaders(*model->session, current.url, *model->routes), 4.0));
    old->engine->play();

    const EmbyRoute target = (*model->routes)[1];
    auto playable = drive(routeSwitchSource(model, item, current, target));
    ASSERT_TRUE(playable.url.starts_with(emby.serverURL(1))) << playable.url;
    EmbyCandidateRequest request;
    request.source = playable;
    request.item = item;
    request.route = target;
    request.positionMilliseconds = 4'000;
    auto verified = drive(verifyEmbyCandidate(model, host, request, [](const std::string&) {}));
    // The verification tolerates up to 3 s before the resume position, and 4.0 - 3.0 gives this
    // lower bound of 1.0.
    EXPECT_GE(verified.controller->snapshot->position, 1.0);
    EXPECT_TRUE(verified.controller->snapshot->hasFirstFrame);
    EXPECT_EQ(verified.controller->engine->volume(), 0.0f);
    host->commitCandidate(verified.controller, true);
    EXPECT_EQ(*host->active, verified.controller);
    EXPECT_FALSE(*host->candidate);
    EXPECT_FALSE(old->snapshot->isSessionReady);  // the old engine is stopped
    // The route alone would prove little, because the PlaybackInfo request also went to route 1.
    // Only a request for the stream path shows that the film was read there.
    bool fromRoute1 = false;
    for (const auto& r : emby.requests())
        fromRoute1 = fromRoute1 || (r.route == 1 && r.path.starts_with("/Videos/film-1/stream"));
    EXPECT_TRUE(fromRoute1);
}

TEST_F(RealEngineSwitchTest, CandidateOfAStoppedRouteIsDiscardedAndTheOldPlaybackGoesOn) {
    host = HalvexPlaybackHost::make(platform::mainExecutor());
    auto old = *host->active;
    ASSERT_TRUE(old->engine) << old->startupError->value_or("");
    EmbyPlaybackSource current = drive(model->playbackSource(item, false, false));
    drive(old->load(current.url, embyStreamRequestHeaders(*model->session, current.url, *model->routes), 4.0));
    old->engine->play();
    const EmbyRoute target = (*model->routes)[1];
    // Fetched while the route still answers, so the failure below comes from the verification and
    // not from getting the source.
    auto playable = drive(routeSwitchSource(model, item, current, target));
    emby.stopRoute(1);  // the new route goes away before the candidate reads a byte
    EmbyCandidateRequest request;
    request.source = playable;
    request.item = item;
    request.route = target;
    request.positionMilliseconds = 4'000;
    // Any exception will do, as the exact error depends on how the real engine meets the lost
    // connection.
    EXPECT_ANY_THROW(drive(verifyEmbyCandidate(model, host, request, [](const std::string&) {})));
    EXPECT_FALSE(*host->candidate);
    EXPECT_EQ(*host->active, old);
    // Refreshed first, so the check does not rest on a snapshot from before the failed switch.
    old->refreshSnapshot();
    EXPECT_TRUE(old->snapshot->isSessionReady);  // untouched: still loaded on route 0
}

}  // namespace
}  // namespace varnu::testing
