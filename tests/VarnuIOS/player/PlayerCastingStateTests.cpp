// The casting state follows the system media player's external playback and the audio route.
#include <gtest/gtest.h>

#include "Platform/AVFoundation/AVAsset.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/player/PlayerCastingState.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"

namespace varnu {
namespace {

using platform::AVAudioSession;
using platform::AVAudioSessionRouteChangeReason;
using platform::AVAudioSessionRouteDescription;

// Drives a casting state through changes of the shared audio session's route and checks the
// connection it publishes. The fixture's helpers switch the route and then run the executor until
// it is idle, so whatever the change queued there has run before the next expectation. The session
// is a process-wide singleton, so TearDown puts the built-in speaker back for the next test. The
// test walks one attached player through named and unnamed receivers, a disconnect while playing,
// one while paused, and a detach.
class PlayerCastingStateTest : public ::testing::Test {
protected:
    void TearDown() override {
        AVAudioSession::sharedInstance().changeRoute(AVAudioSessionRouteDescription::builtInSpeaker(),
                                                     AVAudioSessionRouteChangeReason::oldDeviceUnavailable);
        executor.runUntilIdle();
    }
    void route(const std::string& airPlayName) {
        AVAudioSessionRouteDescription airPlay;
        airPlay.outputs.push_back({std::string(platform::AVAudioSessionPortAirPlay), airPlayName, "AA:BB", {}});
        AVAudioSession::sharedInstance().changeRoute(airPlay, AVAudioSessionRouteChangeReason::newDeviceAvailable);
        executor.runUntilIdle();
    }
    void speaker() {
        AVAudioSession::sharedInstance().changeRoute(AVAudioSessionRouteDescription::builtInSpeaker(),
                                                     AVAudioSessionRouteChangeReason::oldDeviceUnavailable);
        executor.runUntilIdle();
    }
    varnu::testing::AVFoundationTestEnvironment env;
    platform::MainExecutor executor;
};

TEST_F(PlayerCastingStateTest, ConnectsDisconnectsAndDetaches) {
    auto player = platform::AVPlayer::make(platform::AVPlayerItem::make(
        platform::AVURLAsset::make(*platform::URL::parse("http://127.0.0.1:1/master.m3u8"))));
    // Switched off first, so that the expectation after attach() proves that attaching turns it
    // on.
    player->setAllowsExternalPlayback(false);
    auto casting = PlayerCastingState::make(executor);
    casting->attach(player);
    EXPECT_TRUE(player->allowsExternalPlayback());
    EXPECT_TRUE(player->usesExternalPlaybackWhileExternalScreenIsActive());
    EXPECT_EQ(*casting->connection, PlayerCastingConnectionState::local());

    // The padding checks trimming: "  Living Room \n" must be published as "Living Room".
    route("  Living Room \n");
    EXPECT_TRUE(*casting->isExternalPlaybackActive);
    EXPECT_EQ(*casting->connection, PlayerCastingConnectionState::connected("Living Room"));
    route("");  // another receiver without a name
    EXPECT_EQ(*casting->connection, PlayerCastingConnectionState::connected("AirPlay 设备"));

    // Leaving the receiver while playing: "disconnected" is published with a local restart asked
    // for (the route notification's refresh then settles on local).
    std::vector<std::pair<PlayerCastingConnectionState, bool>> seen;
    // The flag is sampled at the moment of publishing, because the later refresh() clears it. It
    // must therefore be set before the disconnected state goes out.
    auto recording = casting->connection.sink([&](const PlayerCastingConnectionState& state) {
        seen.emplace_back(state, casting->shouldResumeAfterDisconnect);
    });
    player->play();
    speaker();
    ASSERT_GE(seen.size(), 2u);
    // One entry precedes the disconnect here, hence index 1. After the clear() further down the
    // disconnect is the first entry.
    EXPECT_EQ(seen[1].first, PlayerCastingConnectionState::disconnected("AirPlay 连接已断开"));
    EXPECT_TRUE(seen[1].second);
    casting->refresh();  // still not casting: back to local, nothing to resume
    EXPECT_EQ(*casting->connection, PlayerCastingConnectionState::local());
    EXPECT_FALSE(casting->shouldResumeAfterDisconnect);

    route("Bedroom");
    // Pausing has to come before the route change, as whether the player was running at the
    // disconnect decides the resume flag.
    player->pause();
    seen.clear();
    speaker();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].first, PlayerCastingConnectionState::disconnected("AirPlay 连接已断开"));
    EXPECT_FALSE(seen[0].second);  // it was not running
    recording.cancel();
    casting->detach();
    // A followed route would publish connected("Kitchen") here.
    route("Kitchen");
    EXPECT_EQ(*casting->connection, PlayerCastingConnectionState::local());  // no longer followed
}

}  // namespace
}  // namespace varnu
