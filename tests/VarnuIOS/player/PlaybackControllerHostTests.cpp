// The playback controller and host over a scriptable engine: load options, the refusal of the
// software route, the snapshot rules, and the candidate engine of a route or version switch.
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "VarnuIOS/model/emby/EmbyContentPlaybackPreference.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/player/HalvexPlaybackHost.h"
#include "tests/VarnuIOS/player/FakePlaybackEngine.h"

namespace varnu {
namespace {

using testing::FakePlaybackEngine;
using testing::recordFakeEngines;

// Fixture that has the controllers record the fake engines they create in `engines`, in creation
// order, so `engines.back()` belongs to the controller made last. Time here is manual: it moves
// when `run` pumps or a test advances `clock`, which makes waits and measured durations
// repeatable.
class PlaybackBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { recordFakeEngines(engines); }
    // The factory is static and outlasts a test, so it is dropped here; left in place, it would
    // keep recording into the `engines` of a fixture that is gone.
    void TearDown() override { HalvexPlaybackController::setEngineFactory(nullptr); }

    template <class T>
    T run(platform::Task<T> task) {
        platform::BlockingWaitOptions options;
        options.executor = &executor;
        options.timeLimit = std::chrono::seconds(20);
        options.whileWaiting = [this] {
            // Work that is already due runs before time moves on, so a result that is ready is not
            // overtaken by a timeout in the same pass.
            executor.runUntilIdle();
            clock.advance(std::chrono::milliseconds(100));
        };
        return platform::blockingWait(std::move(task), std::move(options));
    }

    platform::MainExecutor executor;
    platform::ManualClock clock;
    // Borrowed pointers: each engine belongs to its controller and dies with it, so a test must
    // keep that controller alive for as long as it reads the engine.
    std::vector<FakePlaybackEngine*> engines;
};

// A factory that throws must not make `make` throw: the controller comes back without an engine,
// keeps the exception's text in its snapshot, and gives the same text again as the error of a
// later load.
TEST_F(PlaybackBridgeTest, ControllerWithoutAnEngine) {
    // Replaces the recording factory from `SetUp`, so `engines` gets no entry from this one and
    // `engines.back()` must not be used in this test.
    HalvexPlaybackController::setEngineFactory(
        []() -> std::unique_ptr<PlaybackEngine> { throw std::runtime_error("no GPU"); });
    auto controller = HalvexPlaybackController::make(&clock);
    EXPECT_FALSE(controller->engine);
    EXPECT_EQ(controller->snapshot->state, VarnuPlaybackState::failed("no GPU"));
    EXPECT_EQ(controller->snapshot->phase, "error:startup");
    EXPECT_EQ(controller->snapshot->errorKind, "engineInitializationFailed");
    try {
        run(controller->load("http://h/a.mkv", {}, std::nullopt));
        // Reached only when the load did not throw; without it, a load that quietly succeeds would
        // pass the test.
        FAIL();
    } catch (const HalvexPlaybackControllerError& error) {
        EXPECT_EQ(error.message(), "no GPU");
    }
}

// One controller loads each URL in turn, and `loads.back()` is the record of the current case. A
// start that is negative, NaN or infinite is passed on as no start at all, while 12.5 goes through
// unchanged. Disc and playlist URLs are recognised whatever the letter case (`.ISO`, `.M3U`), and
// a disc stream also with a query behind its path.
TEST_F(PlaybackBridgeTest, LoadOptionsAndStartPositions) {
    auto controller = HalvexPlaybackController::make(&clock);
    auto* engine = engines.back();
    struct Case {
        std::string url;
        std::optional<double> start;
        // What the engine must receive for `start`; nullopt means that no start position is handed
        // over.
        std::optional<double> passed;
        bool disc, hls;
    } cases[] = {
        {"http://h/a.mkv", -3.0, std::nullopt, false, false},
        {"http://h/a.mkv", NAN, std::nullopt, false, false},
        {"http://h/a.mkv", INFINITY, std::nullopt, false, false},
        {"http://h/a.mkv", 12.5, 12.5, false, false},
        {"http://h/Film.ISO", std::nullopt, std::nullopt, true, false},
        {"http://h/v1/disc-stream?x=1", std::nullopt, std::nullopt, true, false},
        {"http://h/live/main.M3U", std::nullopt, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        run(controller->load(c.url, {{"X-Emby-Token", "t"}}, c.start));
        const auto& load = engine->loads.back();
        EXPECT_EQ(load.startPosition, c.passed) << c.url;
        // Checks just that a limit is present for discs and absent otherwise, so its size can
        // change without touching this test, unlike the probe size below, which is pinned.
        EXPECT_EQ(load.options.maxConcurrentSourceRequests.has_value(), c.disc) << c.url;
        EXPECT_EQ(load.options.probesize, c.disc ? std::optional<std::int64_t>(4'194'304) : std::nullopt) << c.url;
        EXPECT_EQ(load.options.nativeRemoteHLS, c.hls) << c.url;
        // These three hold for every URL in the table. Autoplay is on for a plain load, in
        // contrast to a host's candidate, which loads with it off.
        EXPECT_TRUE(load.options.confirmAtmos && load.options.prepareNativeSubtitles && load.options.autoplay);
        EXPECT_EQ(load.options.httpHeaders.at("X-Emby-Token"), "t");
    }
}

// The route is known once the engine has loaded, so the refusal comes out of `load` as an error
// after the engine was already started, and the engine has to be stopped again. A later refresh
// puts the failure in the snapshot, where it stays until the next load.
TEST_F(PlaybackBridgeTest, SoftwareRouteIsRefusedAndLatched) {
    auto controller = HalvexPlaybackController::make(&clock);
    auto* engine = engines.back();
    engine->routeAfterLoad = halvex::VideoRoute::software;
    try {
        run(controller->load("http://h/a.mkv", {}, std::nullopt));
        FAIL();
    } catch (const HalvexPlaybackControllerError& error) {
        EXPECT_EQ(error.message(), HalvexPlaybackController::softwareRouteRefusal);
    }
    EXPECT_EQ(engine->calls.back(), "stop");
    engine->changed();  // a refresh while the route is still software latches the failure
    EXPECT_EQ(controller->snapshot->phase, "error:hardwareRoute");
    EXPECT_EQ(controller->snapshot->errorKind, "hardwareRouteRequired");
    EXPECT_EQ(controller->snapshot->errorMessage, HalvexPlaybackController::softwareRouteLatch);
    // Changed before the reload, since a second software route would be refused just like the
    // first.
    engine->routeAfterLoad = halvex::VideoRoute::loopback;
    run(controller->load("http://h/a.mkv", {}, std::nullopt));  // the next load clears it
    EXPECT_EQ(controller->snapshot->phase, "idle");
    EXPECT_EQ(controller->snapshot->videoRoute, "loopback");
}

// Follows one controller through good and unusable engine values. Time 42 is taken; NaN and -1
// after it leave the position at 42. A NaN buffer end falls back to that position, and a NaN
// length becomes 0. The media's chapters serve while the engine has none of its own.
TEST_F(PlaybackBridgeTest, SnapshotRules) {
    auto controller = HalvexPlaybackController::make(&clock);
    auto* engine = engines.back();
    ::testing::internal::CaptureStdout();
    run(controller->load("http://h/a.mkv", {}, 30.0));
    // Differs from the start position of 30, so a position of 42 further down can come only from
    // the engine's time.
    engine->time = 42;
    engine->changed();
    engine->time = NAN;
    engine->buffered = NAN;
    engine->length = NAN;
    engine->media = {halvex::ChapterInfo{0, "Media", 0, 10}};
    engine->changed();
    EXPECT_EQ(controller->snapshot->position, 42);
    EXPECT_EQ(controller->snapshot->bufferedPosition, 42);
    EXPECT_EQ(controller->snapshot->duration, 0);
    ASSERT_EQ(controller->snapshot->chapters.size(), 1u);
    EXPECT_EQ(controller->snapshot->chapters[0].name, "Media");
    // Now both lists are filled. The expected count of 2 shows that this list replaces the single
    // media chapter; merging them would give 3.
    engine->chapters = {halvex::ChapterInfo{0, "Disc", 0, 10}, halvex::ChapterInfo{1, "Disc 2", 10, 10}};
    engine->time = -1;
    engine->changed();
    EXPECT_EQ(controller->snapshot->chapters.size(), 2u);
    EXPECT_EQ(controller->snapshot->position, 42);
    run(controller->load("http://h/a.mkv", {}, std::nullopt));
    const auto out = ::testing::internal::GetCapturedStdout();
    std::size_t lines = 0;
    // Each search starts one character past the last hit, so every timing line is counted once.
    for (auto at = out.find("[VarnuPlayback] loadToFirstFrameMs="); at != std::string::npos;
         at = out.find("[VarnuPlayback] loadToFirstFrameMs=", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u);  // one per load
    EXPECT_NE(out.find(" route=loopback\n"), std::string::npos);
    EXPECT_EQ(out.find("[VarnuClock]"), std::string::npos);  // no diagnostics argument
}

// The first frame's timing line measures the load on the controller's clock: the time that clock
// moved between the load and the first picture, however the wall clock was set meanwhile.
TEST_F(PlaybackBridgeTest, TheFirstFrameLineMeasuresTheLoadOnTheControllersClock) {
    auto controller = HalvexPlaybackController::make(&clock);
    auto* engine = engines.back();
    // Keeps the load from bringing a picture, so the measurement is still open after `load`
    // returns and the clock can be moved in between.
    engine->pictureAfterLoad = false;
    ::testing::internal::CaptureStdout();
    // Read before `run`, because `run` itself moves the clock by 100 ms a pass and that time
    // belongs to the load as well.
    const auto started = clock.uptime();
    run(controller->load("http://h/a.mkv", {}, std::nullopt));
    clock.advance(std::chrono::milliseconds(1234));
    clock.setWallTime(clock.now() - std::chrono::hours(3));  // the member's clock set back mid-load
    // No picture yet: no line.
    engine->changed();
    clock.advance(std::chrono::milliseconds(766));
    engine->firstFrame = true;
    engine->changed();
    engine->changed();  // one line a load
    const auto out = ::testing::internal::GetCapturedStdout();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - started).count();
    // The two manual steps add up to 1234 + 766 = 2000 ms, and passes inside `run` come on top:
    // three of them would make 2300.
    ASSERT_GE(waited, 2000);
    const std::string line = "[VarnuPlayback] loadToFirstFrameMs=" + std::to_string(waited) + " route=loopback\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // First and last hit at the same place means a single line; the check before has already shown
    // that there is one.
    EXPECT_EQ(out.find("loadToFirstFrameMs="), out.rfind("loadToFirstFrameMs=")) << out;
}

EmbyPlaybackSource sourceAt(std::string url) {
    EmbyPlaybackSource source;
    source.url = std::move(url);
    source.container = "mkv";
    return source;
}

// Takes a candidate from preparation to commit. The first engine is the active one and the second
// the candidate's, which gets ready muted and paused while the first stays active. The commit
// stops the first engine, hands its volume to the second and starts that one playing.
TEST_F(PlaybackBridgeTest, CandidateIsReadyAtTheResumePositionAndCommits) {
    auto host = HalvexPlaybackHost::make(executor, &clock);
    auto* first = engines.back();
    // A volume other than 0 or full, so the value found on the second engine after the commit must
    // have come from here.
    first->currentVolume = 0.7f;
    EmbyContentPlaybackPreference preference;
    preference.audioStreamIndex = 3;
    preference.playbackRate = 1.5f;
    preference.videoGravity = "fill";
    int hostChanges = 0;
    auto counting = host->objectWillChange.sink([&](int) { ++hostChanges; });
    auto candidate = run(
        host->prepareCandidate(sourceAt("http://h/b.mkv"), {}, 600'000, preference, std::chrono::seconds(18)));
    auto* second = engines.back();
    // The host takes the position in milliseconds and the engine takes seconds: 600'000 / 1000 =
    // 600.
    EXPECT_EQ(second->loads.back().startPosition, 600.0);
    EXPECT_EQ(second->loads.back().audioSourceStreamIndex, 3);
    EXPECT_FALSE(second->loads.back().options.autoplay);
    // The whole list is compared, so an added, missing or reordered call fails. Volume 0 stands
    // before `play`, which keeps the candidate silent, and the closing `pause` holds it at its
    // position until the commit.
    EXPECT_EQ(second->calls, (std::vector<std::string>{"deactivates", "keeps session", "volume 0", "gravity fill",
                                                       "rate 1.500000", "play", "pause"}));
    EXPECT_EQ(*host->candidate, candidate);
    // This controller brings an engine of its own, so from here on `engines.back()` is no longer
    // the candidate's; `second` still is.
    host->commitCandidate(HalvexPlaybackController::make(&clock), true);  // not the candidate: nothing
    EXPECT_EQ(*host->candidate, candidate);
    const auto previous = *host->active;  // the host lets it go: this keeps its engine (`first`) alive
    host->commitCandidate(candidate, true);
    EXPECT_EQ(*host->active, candidate);
    EXPECT_FALSE(*host->candidate);
    EXPECT_EQ(first->calls.back(), "stop");
    EXPECT_FLOAT_EQ(second->currentVolume, 0.7f);
    EXPECT_EQ(second->calls.back(), "play");
    // Counted after the commit, so announcements made by the switch itself cannot satisfy the
    // check below.
    const int before = hostChanges;
    second->changed();
    EXPECT_GT(hostChanges, before);  // the new active controller's changes reach the host's observers
}

// One host goes through three failures in a row: a refused route, a picture that does not come
// within 18 s, and a load error. Each must reach the caller as an exception, clear the candidate
// and stop its engine, so that the next attempt starts clean.
TEST_F(PlaybackBridgeTest, CandidateFailuresLeaveNoCandidate) {
    auto host = HalvexPlaybackHost::make(executor, &clock);
    EmbyContentPlaybackPreference preference;
    // The host lets a failed candidate go: this keeps the last one, and its engine, for the checks.
    std::shared_ptr<HalvexPlaybackController> failed;
    auto keeping = host->candidate.sink([&](const std::shared_ptr<HalvexPlaybackController>& c) {
        // The null published when the candidate is cleared is skipped; storing it would release
        // the engine that the checks below still read.
        if (c) failed = c;
    });
    struct Case {
        std::function<void(FakePlaybackEngine&)> script;
        std::string text;
    } cases[] = {
        {[](FakePlaybackEngine& e) { e.routeAfterLoad = halvex::VideoRoute::software; },
         HalvexPlaybackController::softwareRouteRefusal},
        {[](FakePlaybackEngine& e) { e.pictureAfterLoad = false; }, "新线路播放流未能及时就绪（idle）"},
        {[](FakePlaybackEngine& e) { e.loadFailure = "origin refused"; }, "origin refused"},
    };
    for (const auto& c : cases) {
        // Installed anew for each case, so the script applies to the candidate's engine made next;
        // the host's active engine exists already.
        recordFakeEngines(engines, c.script);
        try {
            run(host->prepareCandidate(sourceAt("http://h/b.mkv"), {}, -500, preference, std::chrono::seconds(18)));
            // Notes the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.text;
        } catch (const std::exception& error) {
            // The text may stand in `what()` or, for a `ZeroRerid`, in `text()`. The cast gives
            // null for other exceptions, and the && then skips the call.
            EXPECT_EQ(std::string(error.what()).find(c.text) != std::string::npos ||
                          (dynamic_cast<const ZeroRerid*>(&error) &&
                           dynamic_cast<const ZeroRerid*>(&error)->text() == c.text),
                      true)
                << error.what();
        }
        EXPECT_FALSE(*host->candidate);
        EXPECT_EQ(engines.back()->calls.back(), "stop");
        EXPECT_EQ(engines.back()->loads.back().startPosition, std::nullopt);  // -500 ms is the start
    }
}

// Two names are matched; an empty or unknown preference falls back to `fit`, so a stored value
// nobody recognises still gives a usable picture.
TEST_F(PlaybackBridgeTest, GravityFromThePreference) {
    EXPECT_EQ(HalvexPlaybackHost::videoGravity("fill"), PlaybackVideoGravity::fill);
    EXPECT_EQ(HalvexPlaybackHost::videoGravity("stretch"), PlaybackVideoGravity::stretch);
    EXPECT_EQ(HalvexPlaybackHost::videoGravity(""), PlaybackVideoGravity::fit);
    EXPECT_EQ(HalvexPlaybackHost::videoGravity("aspect"), PlaybackVideoGravity::fit);
}

}  // namespace
}  // namespace varnu
