// Now playing and external playback end to end: an ffmpeg-made H.264 file loaded through the facade
// on the loopback route and played by the headless system player (HLSClientPlayer, ManualClock).
// The native host's now-playing session publishes the title with the elapsed time and rate, and
// tells its observers again on a seek, a rate change and the stop; a receiver joining and leaving
// the audio route rebuilds the session in place at the same position and rate.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/AVFoundation/MPNowPlaying.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/facade/HalvexEngineTestAccess.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/engine/HeadlessEngine.h"
#include "tests/support/media/RemuxSources.h"

namespace halvex {
namespace now_playing_playback_tests {
namespace {

using namespace std::chrono_literals;
using platform::AVAudioSession;
using platform::AVAudioSessionRouteChangeReason;
using platform::AVAudioSessionRouteDescription;
using varnu::testing::eventually;

// The clock is paced by the picture alone, 20 ms a step.
class NowPlayingPlaybackTest : public varnu::testing::HeadlessEngineTest {
protected:
    // The base fixture is built first, so engine already exists when access is made from it. The
    // 20 ms step sets how finely the waits below see positions.
    NowPlayingPlaybackTest()
        : HeadlessEngineTest(Options()
                                 .withStep(20ms)
                                 .withStarvedPace(300ms)
                                 .withFeed(Feed::video)
                                 .withPlayLimit(60s)
                                 .withAudioSessionReset()),
          access(std::make_unique<HalvexEngineTestAccess>(*engine)) {}
    // The order matters: the engine is stopped and its queued work run while access and the engine
    // still exist, then access goes before the engine it was built from.
    ~NowPlayingPlaybackTest() override {
        // The audio session is one shared instance, so a test that ends early on the AirPlay route
        // would otherwise leave that route to whatever runs next in the process.
        AVAudioSession::sharedInstance().changeRoute(AVAudioSessionRouteDescription::builtInSpeaker(),
                                                     AVAudioSessionRouteChangeReason::oldDeviceUnavailable);
        engine->stop();
        platform::mainExecutor().runUntilIdle();
        // Waits on the injected clock of up to 120 s fall due here, and the run after it lets them
        // finish before the engine is destroyed.
        env.clock.advance(120s);
        platform::mainExecutor().runUntilIdle();
        access.reset();
        engine.reset();
        // Takes the jobs that destroying the engine may have queued.
        platform::mainExecutor().runUntilIdle();
    }

    bool runUntil(const std::function<bool()>& condition) { return playUntil(condition); }
    // Spawns the task on the main executor and keeps playback running until it finishes, since
    // nothing else drives that executor here. On a timeout ASSERT_TRUE returns from this helper
    // alone: the result is not read and the calling test goes on.
    void await(platform::Task<void> task) {
        auto handle = platform::spawn(platform::mainExecutor(), std::move(task));
        ASSERT_TRUE(runUntil([&] { return handle.isFinished(); }));
        handle.result();
    }

    // A missing key gives an empty optional, which compares unequal to any number, so the rate
    // checks fail on it instead of reading a default.
    static std::optional<double> number(const platform::MediaDictionary& info, std::string_view key) {
        auto it = info.find(key);
        if (it == info.end()) return std::nullopt;
        return it->second.asDouble();
    }

    varnu::testing::EngineLogCapture log;
    std::unique_ptr<HalvexEngineTestAccess> access;
};

TEST_F(NowPlayingPlaybackTest, NowPlayingFollowsLoadSeekRateAndStop) {
    // Ownership and title are set before the load, so the title check further down also covers
    // their being kept until the load has brought a session.
    engine->setOwnsVideoNowPlayingSession(true);
    platform::MediaDictionary info;
    info.set(platform::MPMediaItemPropertyTitle, std::string("Test Film"));
    engine->setVideoNowPlayingInfo(info);

    auto load = platform::spawn(platform::mainExecutor(),
                                engine->load(platform::URL::fileURL(varnu::testing::h264GOPSource(12, 25, "mp4")),
                                             std::nullopt));
    ASSERT_TRUE(runUntil([&] { return load.isFinished(); }));
    load.result();
    ASSERT_EQ(engine->playbackBackend.get(), PlaybackBackend::native);
    ASSERT_TRUE(runUntil([&] { return engine->currentTime() >= 0.5; }));

    auto session = engine->videoNowPlayingSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(platform::MPNowPlayingSession::active(), session);
    // Counting starts after the load, so what the load itself published is not in it. The checks
    // compare with a count taken just before each action and ask only for more, not for an exact
    // number.
    std::atomic<int> changes{0};
    auto observation = session->nowPlayingInfoCenter().observeChanges([&] { ++changes; });
    auto shown = session->nowPlayingInfoCenter().nowPlayingInfo();
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown->string(platform::MPMediaItemPropertyTitle), "Test Film");
    EXPECT_EQ(number(*shown, platform::MPNowPlayingInfoPropertyPlaybackRate), 1.0);

    // A seek: observers hear of it and the elapsed time is the landing.
    const int beforeSeek = changes.load();
    await(engine->seek(6.0));
    EXPECT_GT(changes.load(), beforeSeek);
    shown = session->nowPlayingInfoCenter().nowPlayingInfo();
    // An elapsed time from 5.4 to 6.6 passes. A missing one becomes -1, which is 7 away and fails.
    EXPECT_NEAR(number(*shown, platform::MPNowPlayingInfoPropertyElapsedPlaybackTime).value_or(-1), 6.0, 0.6);

    // A rate change and a later title.
    const int beforeRate = changes.load();
    engine->setRate(1.5f);
    // Runs what the rate change queued without moving the clock, so the notice may not depend on
    // time passing.
    platform::mainExecutor().runUntilIdle();
    EXPECT_GT(changes.load(), beforeRate);
    EXPECT_EQ(number(*session->nowPlayingInfoCenter().nowPlayingInfo(), platform::MPNowPlayingInfoPropertyPlaybackRate),
              1.5);
    platform::MediaDictionary renamed;
    renamed.set(platform::MPMediaItemPropertyTitle, std::string("Renamed"));
    const int beforeTitle = changes.load();
    engine->setVideoNowPlayingInfo(renamed);
    // The executor is not run in between, so the observer has to be told within the call that sets
    // the title.
    EXPECT_GT(changes.load(), beforeTitle);
    EXPECT_EQ(*session->nowPlayingInfoCenter().nowPlayingInfo()->string(platform::MPMediaItemPropertyTitle), "Renamed");

    // Stop: the host and its session go; no session is active any more.
    observation.reset();
    // The test drops its own reference before the stop, so it is not what keeps the session alive
    // when the active one is checked.
    session.reset();
    engine->stop();
    platform::mainExecutor().runUntilIdle();
    EXPECT_EQ(engine->videoNowPlayingSession(), nullptr);
    EXPECT_EQ(platform::MPNowPlayingSession::active(), nullptr);
}

TEST_F(NowPlayingPlaybackTest, AReceiverJoiningAndLeavingRebuildsTheSessionAtTheSamePositionAndRate) {
    auto load = platform::spawn(platform::mainExecutor(),
                                engine->load(platform::URL::fileURL(varnu::testing::h264GOPSource(20, 25, "mp4")),
                                             std::nullopt));
    ASSERT_TRUE(runUntil([&] { return load.isFinished(); }));
    load.result();
    ASSERT_EQ(engine->playbackBackend.get(), PlaybackBackend::native);
    // A rate other than 1 and a place away from the start make a rebuild that lost either of them
    // show up.
    engine->setRate(1.5f);
    await(engine->seek(8.0));
    ASSERT_TRUE(runUntil([&] { return engine->currentTime() >= 8.2; }));

    struct Step {
        AVAudioSessionRouteDescription route;
        bool airPlay;
        std::string line;
    };
    AVAudioSessionRouteDescription airPlay;
    airPlay.outputs.push_back({std::string(platform::AVAudioSessionPortAirPlay), "Living Room", "receiver-9", {}});
    // The order counts: the second step ends the external playback that the first one began.
    const std::vector<Step> steps = {
        {airPlay, true, "[AirPlay] external playback active (wireless) -> LAN reload"},
        {AVAudioSessionRouteDescription::builtInSpeaker(), false,
         "[AirPlay] external playback ended -> loopback reload"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        // Session and position are noted before the route changes, as the rebuild may replace the
        // session as soon as the executor runs.
        const auto sessionBefore = access->nativeVideoSession();
        const double before = engine->currentTime();
        // Both steps give the same reason, so only the route tells joining from leaving.
        AVAudioSession::sharedInstance().changeRoute(step.route, AVAudioSessionRouteChangeReason::newDeviceAvailable);
        // The two steps wait for different lines, so a count above zero cannot come from the other
        // step.
        ASSERT_TRUE(runUntil([&] { return engine->airPlayActive() == step.airPlay && log.count(step.line) > 0; }));
        // The rebuilt session plays on from where the old one was, at the same rate.
        ASSERT_TRUE(runUntil([&] {
            auto session = access->nativeVideoSession();
            // There may be no session for a while during the rebuild. With a start at 8.2 the wait
            // needs a new session playing past 8.2, and the check after it allows up to 10.7.
            return session && session != sessionBefore && engine->state->kind() == PlaybackState::Kind::playing &&
                   engine->currentTime() > before;
        }));
        EXPECT_NEAR(engine->currentTime(), before, 2.5);
        auto host = access->nativeHost();
        ASSERT_TRUE(host);
        // The player may still stand at rate 0 when the engine reports playing. The loop never
        // sets the rate again, so 1.5 has to survive both rebuilds.
        ASSERT_TRUE(runUntil([&] { return host->avPlayer->rate() != 0; }));
        EXPECT_FLOAT_EQ(host->avPlayer->rate(), 1.5f);
    }
}

}  // namespace
}  // namespace now_playing_playback_tests
}  // namespace halvex
