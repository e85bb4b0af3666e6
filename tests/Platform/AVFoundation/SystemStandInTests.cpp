// The audio session, picture in picture, now playing and route picker stand-ins.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPictureInPictureController.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVRoutePickerView.h"
#include "Platform/AVFoundation/MPNowPlaying.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"

namespace platform {
namespace {

using varnu::testing::AVFoundationTestEnvironment;

// The tests here touch process-wide state: the shared audio session, the main executor and static
// switches on the controller and picker classes. `env` is a member, so it is built anew for each
// test and is still alive while TearDown runs.
class SystemStandInTest : public ::testing::Test {
protected:
    // Work left on the main executor runs first, while `env` still exists. The two static settings
    // are then put back, because the picture in picture test ends with support switched off and
    // the route picker test ends with its chooser installed; either would otherwise carry over
    // into the next test of the same process.
    void TearDown() override {
        mainExecutor().runUntilIdle();
        AVPictureInPictureController::setHeadlessSupported(true);
        AVRoutePickerView::setRouteChooser(nullptr);
    }
    AVFoundationTestEnvironment env;
};

TEST_F(SystemStandInTest, TheAudioSessionRecordsSettingsAndFailsWhenTold) {
    auto& session = AVAudioSession::sharedInstance();
    // The session's setters return an error or nothing, so EXPECT_FALSE means the call succeeded.
    EXPECT_FALSE(session.setCategory(AVAudioSessionCategoryPlayback, AVAudioSessionModeMoviePlayback,
                                     AVAudioSessionRouteSharingPolicy::defaultPolicy));
    EXPECT_EQ(session.category(), AVAudioSessionCategoryPlayback);
    EXPECT_EQ(session.maximumOutputNumberOfChannels(), 2);
    EXPECT_EQ(session.outputNumberOfChannels(), 2);
    EXPECT_TRUE(session.setPreferredOutputNumberOfChannels(6));  // above the route's maximum
    // One channel lies within the route's maximum of 2, so it is accepted and the output count
    // drops from 2 to 1 at once. The refused 6 before it left nothing behind.
    EXPECT_FALSE(session.setPreferredOutputNumberOfChannels(1));
    EXPECT_EQ(session.outputNumberOfChannels(), 1);

    // The failure is keyed by method name and used up by one call: the next setActive returns this
    // error, the one after it succeeds.
    session.failNext("setActive",
                     NSError(std::string(AVAudioSessionErrorDomain), AVAudioSessionErrorCodeIsBusy, "busy"));
    auto busy = session.setActive(false, AVAudioSessionSetActiveOptions::notifyOthersOnDeactivation);
    ASSERT_TRUE(busy);
    // The literal pins the value of AVAudioSessionErrorCodeIsBusy, which a comparison with the
    // constant itself could not do.
    EXPECT_EQ(busy->code, 560030580);
    EXPECT_FALSE(session.setActive(true));
    EXPECT_TRUE(session.isActive());
    EXPECT_EQ(session.recordedCalls().back(), "setActive(true)");

    // A 5.1 HDMI route raises the maximum.
    AVAudioSessionRouteDescription hdmi;
    // Six default-built channel descriptions are enough, since the test looks only at how many
    // there are: the maximum goes from 2 to 6.
    hdmi.outputs.push_back(
        {std::string(AVAudioSessionPortHDMI), "TV", "HDMI-1", std::vector<AVAudioSessionChannelDescription>(6)});
    session.changeRoute(hdmi, AVAudioSessionRouteChangeReason::newDeviceAvailable);
    EXPECT_EQ(session.maximumOutputNumberOfChannels(), 6);
    EXPECT_TRUE(session.currentRoute().hasOutput(AVAudioSessionPortHDMI));
}

TEST_F(SystemStandInTest, InterruptionsAndRouteChangesArriveWithTheirUserInfo) {
    auto& session = AVAudioSession::sharedInstance();
    // The session has to be active beforehand, or the isActive() check after the interruption
    // begins would prove nothing.
    ASSERT_FALSE(session.setActive(true));
    struct Seen {
        // Optionals keep a missing key apart from a zero: the begin notification must really carry
        // reason 0, and an absent reason would fail the comparison below.
        std::optional<std::uint64_t> type, options, reason;
    };
    std::vector<Seen> interruptions;
    std::vector<std::optional<std::uint64_t>> routeReasons;
    // This observer is given the main executor and the route observer below is given no queue, so
    // the recorded interruptions are read only after runUntilIdle().
    auto a = observeMediaNotification(AVAudioSessionInterruptionNotification, &session, &mainExecutor(),
                                      [&](const Notification& n) {
                                          interruptions.push_back(
                                              {unsignedInUserInfo(n.userInfo, AVAudioSessionInterruptionTypeKey),
                                               unsignedInUserInfo(n.userInfo, AVAudioSessionInterruptionOptionKey),
                                               unsignedInUserInfo(n.userInfo, AVAudioSessionInterruptionReasonKey)});
                                      });
    auto b = observeMediaNotification(AVAudioSessionRouteChangeNotification, &session, nullptr,
                                      [&](const Notification& n) {
                                          routeReasons.push_back(
                                              unsignedInUserInfo(n.userInfo, AVAudioSessionRouteChangeReasonKey));
                                      });
    // The argument is the reason, which comes back as 0 under the reason key. The session is
    // inactive straight away, before the executor has run.
    session.beginInterruption(0);
    EXPECT_FALSE(session.isActive());
    // `true` reaches the observer as the ShouldResume option of the ended notification.
    session.endInterruption(true);
    session.changeRoute(AVAudioSessionRouteDescription::builtInSpeaker(), AVAudioSessionRouteChangeReason::override);
    mainExecutor().runUntilIdle();
    ASSERT_EQ(interruptions.size(), 2u);
    EXPECT_EQ(interruptions[0].type, AVAudioSessionInterruptionTypeBegan);
    EXPECT_EQ(interruptions[0].reason, 0u);
    EXPECT_EQ(interruptions[1].type, AVAudioSessionInterruptionTypeEnded);
    EXPECT_EQ(interruptions[1].options, AVAudioSessionInterruptionOptionShouldResume);
    // One route change gives one entry, and 4 is the number `override` travels as in the user
    // info.
    EXPECT_EQ(routeReasons, (std::vector<std::optional<std::uint64_t>>{4}));
}

// Both delegate roles write to one list, so a test can check the order of window events and
// playback controls against each other.
class RecordingDelegate : public AVPictureInPictureControllerDelegate,
                          public AVPictureInPictureSampleBufferPlaybackDelegate {
public:
    void willStartPictureInPicture(AVPictureInPictureController&) override { events.push_back("willStart"); }
    void didStartPictureInPicture(AVPictureInPictureController&) override { events.push_back("didStart"); }
    void failedToStartPictureInPicture(AVPictureInPictureController&, const NSError& e) override {
        events.push_back("failed " + e.localizedDescription);
    }
    void willStopPictureInPicture(AVPictureInPictureController&) override { events.push_back("willStop"); }
    void didStopPictureInPicture(AVPictureInPictureController&) override { events.push_back("didStop"); }
    void setPlaying(AVPictureInPictureController&, bool playing) override {
        events.push_back(playing ? "play" : "pause");
    }
    // The second argument is a duration, so the range runs from 3580 s to 3700 s. A start other
    // than zero shows that the controller passes on this range and not an empty one.
    CMTimeRange timeRangeForPlayback(AVPictureInPictureController&) override {
        return CMTimeRangeMake(CMTimeMake(3580, 1), CMTimeMake(120, 1));
    }
    // A fixed answer that does not follow setPlaying().
    bool isPlaybackPaused(AVPictureInPictureController&) override { return true; }
    // The completion runs before this returns, which lets the test check its flag right after
    // systemSkip(). The cast drops fractions of a second, so an interval of -15/1 is recorded as
    // "skip -15".
    void skipByInterval(AVPictureInPictureController&, CMTime interval, std::function<void()> completion) override {
        events.push_back("skip " + std::to_string(static_cast<int>(CMTimeGetSeconds(interval))));
        completion();
    }
    std::vector<std::string> events;
};

TEST_F(SystemStandInTest, PictureInPictureTellsItsDelegateOnTheMainExecutor) {
    auto layer = AVSampleBufferDisplayLayer::make();
    auto delegate = std::make_shared<RecordingDelegate>();
    // The same object is handed over twice: here as the playback delegate of the content source,
    // and below as the controller's own delegate.
    auto controller = AVPictureInPictureController::make(
        AVPictureInPictureContentSource::forSampleBufferDisplayLayer(layer, delegate));
    controller->setDelegate(delegate);
    EXPECT_TRUE(AVPictureInPictureController::isPictureInPictureSupported());
    EXPECT_TRUE(controller->isPictureInPicturePossible());
    controller->startPictureInPicture();
    // Starting only queues the delegate calls; they arrive once the executor is drained.
    EXPECT_TRUE(delegate->events.empty());
    mainExecutor().runUntilIdle();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"willStart", "didStart"}));
    EXPECT_TRUE(controller->isPictureInPictureActive());
    // The window's controls reach the playback delegate.
    controller->systemSetPlaying(false);
    bool skipped = false;
    controller->systemSkip(CMTimeMake(-15, 1), [&] { skipped = true; });
    EXPECT_TRUE(skipped);
    EXPECT_EQ(CMTimeRangeStartSeconds(*controller->systemTimeRange()), 3580);
    EXPECT_EQ(controller->systemIsPlaybackPaused(), true);
    // The member closes the window.
    controller->systemStopped();
    mainExecutor().runUntilIdle();
    // The list accumulates from the start of the test. The pause and the skip stand between the
    // start and stop pairs, although the executor was not run for them.
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"willStart", "didStart", "pause", "skip -15", "willStop", "didStop"}));
    EXPECT_FALSE(controller->isPictureInPictureActive());

    // Unsupported: a start fails.
    AVPictureInPictureController::setHeadlessSupported(false);
    EXPECT_FALSE(AVPictureInPictureController::isPictureInPictureSupported());
    // Without clearing, the six earlier events would precede the two expected below.
    delegate->events.clear();
    controller->startPictureInPicture();
    mainExecutor().runUntilIdle();
    // willStart is sent even when the start cannot succeed; the failure then takes the place of
    // didStart.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"willStart", "failed Picture in Picture is not supported."}));
}

TEST_F(SystemStandInTest, ANowPlayingSessionPublishesItsPlayersItemWithTimeAndRate) {
    auto item = AVPlayerItem::make(*URL::parse("http://127.0.0.1:1/m.m3u8"));
    item->setNowPlayingInfo(MediaDictionary{{std::string(MPMediaItemPropertyTitle), "Episode 3"}});
    auto player = AVPlayer::make(item);
    // The 1200 s given here is the duration expected in the published info.
    env.fakes->last()->becomeReady(CMTimeMake(1200, 1));
    auto session = MPNowPlayingSession::make({player});
    // The test never writes to the info center itself; title, time, rate and duration all have to
    // come from the player and its item.
    session->setAutomaticallyPublishesNowPlayingInfo(true);
    bool became = false;
    session->becomeActiveIfPossible([&](bool active) { became = active; });
    EXPECT_TRUE(became);
    EXPECT_TRUE(session->isActive());
    player->play();
    // Three seconds of the test clock at rate 1 give an elapsed time of 3.0.
    env.clock.advance(std::chrono::seconds(3));
    auto info = session->nowPlayingInfoCenter().nowPlayingInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(*info->string(MPMediaItemPropertyTitle), "Episode 3");
    EXPECT_DOUBLE_EQ(*info->value(MPNowPlayingInfoPropertyElapsedPlaybackTime)->asDouble(), 3.0);
    EXPECT_DOUBLE_EQ(*info->value(MPNowPlayingInfoPropertyPlaybackRate)->asDouble(), 1.0);
    EXPECT_DOUBLE_EQ(*info->value(MPMediaItemPropertyPlaybackDuration)->asDouble(), 1200.0);
    // A session without players can become active too, and doing so displaces the one before it.
    auto other = MPNowPlayingSession::make({});
    other->becomeActiveIfPossible();
    EXPECT_FALSE(session->isActive());
}

TEST_F(SystemStandInTest, TheActiveSessionIsKnownAndItsChangesAreHeard) {
    int changes = 0;
    auto observation = MPNowPlayingSession::observeActiveSession([&] { ++changes; });
    auto first = MPNowPlayingSession::make({});
    auto second = MPNowPlayingSession::make({});
    first->becomeActiveIfPossible();
    EXPECT_EQ(MPNowPlayingSession::active(), first);
    // The change is counted without running the main executor, so observers are called directly.
    EXPECT_EQ(changes, 1);
    second->becomeActiveIfPossible();
    EXPECT_EQ(MPNowPlayingSession::active(), second);
    EXPECT_EQ(changes, 2);
    first.reset();  // not the active one: nothing changes
    EXPECT_EQ(changes, 2);
    // The class keeps no owning reference to the active session: dropping the last outside one
    // ends it, clears active() and counts as a change.
    second.reset();  // the active one ends
    EXPECT_EQ(MPNowPlayingSession::active(), nullptr);
    EXPECT_EQ(changes, 3);
    observation.reset();
    // This temporary session becomes active and ends within the statement, which would add two
    // changes if the observer were still registered.
    MPNowPlayingSession::make({})->becomeActiveIfPossible();
    EXPECT_EQ(changes, 3) << "no change is heard once the observation ends";
}

TEST_F(SystemStandInTest, TheRoutePickerOffersNothingHeadlessAndPicksWhatItIsGiven) {
    AVRoutePickerView picker;
    picker.prioritizesVideoDevices = true;
    EXPECT_TRUE(picker.presentRoutes().empty());
    // A presentation counts even when there was no route to offer.
    EXPECT_EQ(picker.presentationCount(), 1);
    const AVAudioSessionPortDescription receiver{std::string(AVAudioSessionPortAirPlay),
                                                 "Bedroom",
                                                 "AP-1",
                                                 {{"L", 1}, {"R", 2}}};
    // The receiver is captured by value because the chooser is static and stays installed until
    // TearDown, after this test's locals are gone.
    AVRoutePickerView::setRouteChooser([receiver] { return std::vector{receiver}; });
    auto routes = picker.presentRoutes();
    ASSERT_EQ(routes.size(), 1u);
    // The player exists before the pick, so it has to follow the route change and not merely read
    // the route when it is made.
    auto player = AVPlayer::make(AVPlayerItem::make(*URL::parse("http://127.0.0.1:1/m.m3u8")));
    // Picking is static and acts on the shared audio session, so the new route shows there and in
    // the player, not in `picker`.
    AVRoutePickerView::pickRoute(routes[0]);
    EXPECT_TRUE(AVAudioSession::sharedInstance().currentRoute().hasAirPlayOutput());
    EXPECT_TRUE(player->isExternalPlaybackActive());
}

}  // namespace
}  // namespace platform
