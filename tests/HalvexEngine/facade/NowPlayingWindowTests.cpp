// The engine's now playing in real Chromium: the native host's now-playing session (the active one)
// shows as the page's Media Session through the window's now-playing bridge, and the session's
// actions, called as the browser calls them for media keys and its media controls, drive the
// engine's transport through the remote commands the engine registered; the page then shows the
// new playback state.
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/MPNowPlaying.h"
#include "Platform/AVFoundation/MPRemoteCommand.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/WindowMedia/WindowNowPlaying.h"
#include "tests/HalvexEngine/facade/FacadeTestSupport.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace halvex::testing {
namespace now_playing_window_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::HeadlessChromium;

class PlayerScreen : public platform::ui::View {
public:
    platform::ui::Node body() override { return platform::ui::Text("player").accessibilityIdentifier("title"); }
};

class NowPlayingWindowTest : public FacadeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        window = std::make_unique<platform::ui::Window>(platform::ui::ViewNode(std::make_shared<PlayerScreen>(),
                                                                               "PlayerScreen"),
                                                        &platform::mainExecutor());
        platform::ui::WindowHost::Options options;
        options.title = "player";
        host = std::make_unique<platform::ui::WindowHost>(*window, options);
        host->start();
        bridge = platform::WindowNowPlaying::makeFollowingActiveSession(*host, commands);
        remote = engine->attachRemoteCommands(commands);
    }
    void TearDown() override {
        remote.reset();
        bridge.reset();
        host->stop();
        drain();
    }

    // Runs the steps in Chromium while this thread runs the main executor (where commands fire).
    void browse(const std::function<void(HeadlessChromium&)>& steps) {
        const std::string failure = varnu::testing::browse(platform::mainExecutor(), host->url(), steps, 480, 600,
                                                           std::chrono::seconds(120));
        runQueuedJobs();  // what the page's last commands queued
        ASSERT_TRUE(failure.empty()) << failure;
    }
    static void step(HeadlessChromium& browser, const std::string& condition, const std::string& what) {
        varnu::testing::page::see(browser, condition, what, "window.varnuMedia.nowPlaying.last", 15s);
    }

    platform::MPRemoteCommandCenter commands;
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::WindowHost> host;
    std::shared_ptr<platform::WindowNowPlaying> bridge;
    std::shared_ptr<void> remote;
};

TEST_F(NowPlayingWindowTest, TheMediaSessionShowsTheEngineAndItsActionsReachTheTransport) {
    // A native host that owns its now-playing session, playing an item, as the loopback load makes it.
    auto native = NativeAVPlayerHost::make(true, ItemDiagnosticReadPool::make());
    access->nativeHost() = native;
    engine->setPlaybackBackend(PlaybackBackend::native);
    engine->publishCurrentAVPlayer(native->avPlayer);
    native->nowPlayingSession->becomeActiveIfPossible();
    native->load(*platform::URL::parse("http://127.0.0.1:9/master.m3u8"), std::nullopt, true, false, false, {});
    env.fakes->last()->becomeReady(platform::CMTimeMake(600, 1));
    ASSERT_TRUE(drainUntil([&] { return native->isReady.get(); }));
    platform::MediaDictionary info;
    info.set(platform::MPMediaItemPropertyTitle, std::string("Halvex Film"));
    engine->setVideoNowPlayingInfo(info);
    HalvexEngineTestAccess::write(engine->duration, 600.0);
    engine->setState(PlaybackState::paused());
    engine->play();
    ASSERT_TRUE(drainUntil([&] { return engine->state->kind() == PlaybackState::Kind::playing; }));

    std::vector<SeekEvent> seeks;  // main thread
    std::atomic<bool> seekBegan{false};
    auto subscription = engine->seekEvents().sink([&](const SeekEvent& event) {
        seeks.push_back(event);
        seekBegan = true;
    });
    const std::string metadata = "navigator.mediaSession.metadata";
    const std::string call = "window.varnuMedia.nowPlaying.handlers.";
    browse([&](HeadlessChromium& browser) {
        step(browser, metadata + "&&" + metadata + ".title==='Halvex Film'", "the engine's title");
        step(browser, "navigator.mediaSession.playbackState==='playing'", "the playing state");
        EXPECT_EQ(browser.evaluateNumber("window.varnuMedia.nowPlaying.last.position.duration"), 600);
        step(browser,
             "['play','pause','stop','seekto','seekforward','seekbackward'].every(a => "
             "window.varnuMedia.nowPlaying.actions.includes(a))",
             "the engine's actions");

        // The browser's pause (a media key): the engine pauses and the page shows it.
        browser.evaluate(call + "pause({action:'pause'})");
        step(browser, "navigator.mediaSession.playbackState==='paused'", "the paused state");
        // A position asked for by the browser's controls.
        browser.evaluate(call + "seekto({action:'seekto',seekTime:42.5})");
        if (!varnu::testing::eventually([&] { return seekBegan.load(); }, 15s)) {
            throw std::runtime_error("the seek never reached the engine");
        }
        browser.evaluate(call + "play({action:'play'})");
        step(browser, "navigator.mediaSession.playbackState==='playing'", "playing again");
    });
    EXPECT_FLOAT_EQ(native->avPlayer->rate(), 1.0f);
    ASSERT_FALSE(seeks.empty());
    EXPECT_DOUBLE_EQ(seeks.front().target, 42.5);
    access->nativeHost().reset();
}

}  // namespace
}  // namespace now_playing_window_tests
}  // namespace halvex::testing
