// The now-playing centre on the page's Media Session API, and remote playback devices on the
// Remote Playback API, in real Chromium: what C++ publishes
// shows in navigator.mediaSession, and the session's action handlers (which the browser calls for
// media keys and its media controls; here called through DevTools) fire the remote commands.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "Platform/AVFoundation/AVRoutePickerView.h"
#include "Platform/AVFoundation/MPNowPlaying.h"
#include "Platform/AVFoundation/MPRemoteCommand.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"
#include "Platform/WindowMedia/WindowNowPlaying.h"
#include "Platform/WindowMedia/WindowRemotePlayback.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/KeptBrowser.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::HeadlessChromium;

class TitleScreen : public ui::View {
public:
    ui::Node body() override { return ui::Text("now playing").accessibilityIdentifier("title"); }
};

// A one-pixel PNG.
const std::string artwork =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/"
    "iZk9HQAAAABJRU5ErkJggg==";

class WindowNowPlayingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        window = std::make_unique<ui::Window>(ui::ViewNode(std::make_shared<TitleScreen>(), "TitleScreen"),
                                              &mainExecutor());
        host = std::make_unique<ui::WindowHost>(*window, ui::WindowHost::Options{.title = "now playing"});
        host->start();
        bridge = WindowNowPlaying::make(*host, center, commands);
        auto record = [this](const char* name) {
            return [this, name](const MPRemoteCommandEvent& event) {
                std::lock_guard guard(lock);
                fired.push_back({name, event});
                return MPRemoteCommandHandlerStatus::success;
            };
        };
        tokens.push_back(commands.playCommand.addTarget(record("play")));
        tokens.push_back(commands.pauseCommand.addTarget(record("pause")));
        tokens.push_back(commands.changePlaybackPositionCommand.addTarget(record("position")));
        tokens.push_back(commands.skipForwardCommand.addTarget(record("forward")));
        tokens.push_back(commands.skipBackwardCommand.addTarget(record("backward")));
        commands.skipBackwardCommand.setPreferredIntervals({10});
        mainExecutor().runUntilIdle();
    }
    void TearDown() override {
        bridge.reset();
        host->stop();
        mainExecutor().runUntilIdle();
    }

    // The suite's walks share one browser, each on a fresh page of its own test's window.
    static void TearDownTestSuite() { kept_.reset(); }
    static inline varnu::testing::KeptBrowser kept_;
    // Runs the steps in Chromium while this thread runs the main executor (where commands fire).
    void browse(const std::function<void(HeadlessChromium&)>& steps) {
        const std::string failure = kept_.walk(480, 600, [&](HeadlessChromium& browser) {
            return varnu::testing::browse(mainExecutor(), host->url(), steps, browser, std::chrono::seconds(120));
        });
        ASSERT_TRUE(failure.empty()) << failure;
    }
    static void step(HeadlessChromium& browser, const std::string& condition, const std::string& what) {
        varnu::testing::page::see(browser, condition, what, "window.varnuMedia.nowPlaying.last", 15s);
    }
    // Waits until `count` commands fired; the last one.
    std::pair<std::string, MPRemoteCommandEvent> firedAt(std::size_t count) {
        if (!eventually(
                [&] {
                    std::lock_guard guard(lock);
                    return fired.size() >= count;
                },
                10s)) {
            throw std::runtime_error("command " + std::to_string(count) + " never fired");
        }
        std::lock_guard guard(lock);
        return fired[count - 1];
    }
    std::size_t firedCount() {
        std::lock_guard guard(lock);
        return fired.size();
    }

    MPNowPlayingInfoCenter center;
    MPRemoteCommandCenter commands;
    std::unique_ptr<ui::Window> window;
    std::unique_ptr<ui::WindowHost> host;
    std::shared_ptr<WindowNowPlaying> bridge;
    std::vector<std::shared_ptr<void>> tokens;
    std::mutex lock;
    std::vector<std::pair<std::string, MPRemoteCommandEvent>> fired;
};

TEST_F(WindowNowPlayingTest, TheCentreIsThePagesMediaSessionAndItsActionsAreTheRemoteCommands) {
    MediaDictionary info;
    info.set(MPMediaItemPropertyTitle, "The Long Night");
    info.set(MPMediaItemPropertyArtist, "Halvex Players");
    info.set(MPMediaItemPropertyAlbumTitle, "Season 2");
    info.set(MPMediaItemPropertyArtwork, artwork);
    info.set(MPMediaItemPropertyPlaybackDuration, 100.0);
    info.set(MPNowPlayingInfoPropertyElapsedPlaybackTime, 12.0);
    info.set(MPNowPlayingInfoPropertyPlaybackRate, 1.0);
    center.setNowPlayingInfo(info);  // before the page: sent when it opens the channel
    const std::string metadata = "navigator.mediaSession.metadata";
    browse([&](HeadlessChromium& browser) {
        step(browser, metadata + "&&" + metadata + ".title==='The Long Night'", "the title");
        EXPECT_EQ(browser.evaluateString(metadata + ".artist"), "Halvex Players");
        EXPECT_EQ(browser.evaluateString(metadata + ".album"), "Season 2");
        EXPECT_EQ(browser.evaluateString(metadata + ".artwork[0].src"), artwork);
        EXPECT_EQ(browser.evaluateString("navigator.mediaSession.playbackState"), "playing");
        EXPECT_EQ(browser.evaluate("window.varnuMedia.nowPlaying.last.position"),
                  (nlohmann::json{{"duration", 100.0}, {"position", 12.0}, {"playbackRate", 1.0}}));
        EXPECT_EQ(browser.evaluate("window.varnuMedia.nowPlaying.actions"),
                  (nlohmann::json{"play", "pause", "seekto", "seekforward", "seekbackward"}));

        // A change reaches the page; an address off this machine is not shown as artwork, and a
        // position past the end is held at the end.
        info.set(MPMediaItemPropertyTitle, "The Longer Night");
        info.set(MPMediaItemPropertyArtwork, "https://images.example/poster.jpg");
        info.set(MPNowPlayingInfoPropertyElapsedPlaybackTime, 130.0);
        info.set(MPNowPlayingInfoPropertyPlaybackRate, 0.0);
        center.setNowPlayingInfo(info);
        step(browser, metadata + ".title==='The Longer Night'", "the new title");
        EXPECT_EQ(browser.evaluateNumber(metadata + ".artwork.length"), 0);
        EXPECT_EQ(browser.evaluateString("navigator.mediaSession.playbackState"), "paused");
        EXPECT_EQ(browser.evaluateNumber("window.varnuMedia.nowPlaying.last.position.position"), 100);
        center.setPlaybackState(MPNowPlayingPlaybackState::playing);
        step(browser, "navigator.mediaSession.playbackState==='playing'", "the playing state");

        // The browser's actions, as it calls the session's handlers.
        const std::string call = "window.varnuMedia.nowPlaying.handlers.";
        struct Case {
            std::string script, command;
            std::optional<double> position, interval;
        };
        const std::vector<Case> cases{
            {call + "pause({action:'pause'})", "pause", std::nullopt, std::nullopt},
            {call + "play({action:'play'})", "play", std::nullopt, std::nullopt},
            {call + "seekto({action:'seekto',seekTime:42.5})", "position", 42.5, std::nullopt},
            {call + "seekforward({action:'seekforward'})", "forward", std::nullopt, 15.0},
            {call + "seekforward({action:'seekforward',seekOffset:30})", "forward", std::nullopt, 30.0},
            {call + "seekbackward({action:'seekbackward',seekOffset:1e12})", "backward", std::nullopt, 10.0},
        };
        for (std::size_t i = 0; i < cases.size(); ++i) {
            browser.evaluate(cases[i].script);
            const auto [name, event] = firedAt(i + 1);
            EXPECT_EQ(name, cases[i].command) << cases[i].script;
            EXPECT_EQ(event.positionTime, cases[i].position) << cases[i].script;
            EXPECT_EQ(event.interval, cases[i].interval) << cases[i].script;
        }

        // A command turned off is no longer an action of the session.
        commands.pauseCommand.setEnabled(false);
        step(browser, "!window.varnuMedia.nowPlaying.actions.includes('pause')", "pause withdrawn");
        // Nothing playing: no metadata.
        center.setNowPlayingInfo(std::nullopt);
        center.setPlaybackState(MPNowPlayingPlaybackState::unknown);
        step(browser, metadata + "===null&&navigator.mediaSession.playbackState==='none'", "the session cleared");
    });
}

// Reports are outside input: what is not an action of the session, or carries an unusable
// position, fires nothing.
TEST_F(WindowNowPlayingTest, MalformedActionReportsFireNothing) {
    auto channel = host->mediaChannel(WindowNowPlaying::channelName);
    for (const std::string& report :
         std::vector<std::string>{"", "not json", "[]", "{\"action\":1}", "{\"action\":\"eval\"}",
                                  "{\"action\":\"seekto\"}", "{\"action\":\"seekto\",\"seekTime\":-3}",
                                  "{\"action\":\"seekto\",\"seekTime\":\"5\"}",
                                  "{\"action\":\"play\"" + std::string(5000, ' ') + "}"}) {
        channel->report(report);
    }
    commands.playCommand.setEnabled(false);
    channel->report("{\"action\":\"play\"}");  // off, and no toggle handler either
    mainExecutor().runUntilIdle();
    EXPECT_EQ(firedCount(), 0u);
    channel->report("{\"action\":\"seekto\",\"seekTime\":7}");
    mainExecutor().runUntilIdle();
    ASSERT_EQ(firedCount(), 1u);
    EXPECT_EQ(firedAt(1).second.positionTime, 7.0);
}

// The route picker follows the page's Remote Playback API: Chromium on Linux has the API and
// watches availability, reports no device, and the picker offers no route.
TEST_F(WindowNowPlayingTest, RemotePlaybackAvailabilityIsWatchedAndThePickerOffersNoRoute) {
    auto remote = WindowRemotePlayback::make(*host);
    browse([&](HeadlessChromium& browser) {
        if (!eventually(
                [&] {
                    return remote->state().reported &&
                           (remote->state().watching || !remote->state().supported || !remote->state().error.empty());
                },
                15s)) {
            throw std::runtime_error("the page never reported remote playback");
        }
        const auto state = remote->state();
        std::printf("Remote Playback API: supported %d, watching %d, available %d, error '%s'\n", state.supported,
                    state.watching, state.available, state.error.c_str());
        EXPECT_EQ(state.supported, browser.evaluateBool("!!document.createElement('video').remote"));
        EXPECT_FALSE(state.available);
        EXPECT_TRUE(AVRoutePickerView().presentRoutes().empty());
    });
    remote.reset();
    EXPECT_TRUE(AVRoutePickerView::availableRoutes().empty());
}

}  // namespace
}  // namespace platform
