// The native host on the window's media surface in real Chromium: the host loads a remote HLS
// playlist (ffmpeg-made, from a loopback origin) onto a system player whose backend is the window,
// a person clicks the surface, and the page's video element plays what the host asked for: its time
// advances, the host's pause pauses it and the host's exact seek moves it. An origin that goes
// silent mid-film leaves the player's clock standing at the picture for as long as it is silent.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"
#include "Platform/WindowMedia/WindowPlaybackBackend.h"
#include "tests/support/avfoundation/HLSPlaybackFixtures.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/MediaSurfacePage.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/HLSFileAnswer.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace halvex {
namespace native_host_window_tests {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::HeadlessChromium;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

// A screen holding the host's media surface once it has one.
class HostSurfaceScreen : public ui::View {
public:
    ui::Node body() override {
        const std::string name = surface.get();
        ui::Node area = ui::VStack({});
        area.frame(320, 240).accessibilityIdentifier("surface");
        if (!name.empty()) area.mediaSurface(name).id(name);
        return ui::VStack({ui::Text("player").accessibilityIdentifier("title"), area});
    }
    ui::State<std::string> surface{this, ""};
};

class NativeHostWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        screen = std::make_shared<HostSurfaceScreen>();
        window = std::make_unique<ui::Window>(ui::ViewNode(screen, "HostSurfaceScreen"), &mainExecutor());
        windowHost = std::make_unique<ui::WindowHost>(*window, ui::WindowHost::Options{.title = "native"});
        windowHost->start();
        surfaces = WindowMediaSurfaces::make(*windowHost, mediaClock());
        scope.emplace(AVFoundationEnvironment::install(
            {&mediaClock(),
             std::make_shared<WindowPlaybackBackendFactory>(surfaces, std::make_shared<HLSClientPlayerFactory>()),
             surfaces}));
        mainExecutor().runUntilIdle();
    }
    void TearDown() override {
        if (silence) silence->open();
        if (host) host->stop();
        host.reset();
        mainExecutor().runUntilIdle();
        scope.reset();
        surfaces.reset();
        windowHost->stop();
        origin.stop();
        mainExecutor().runUntilIdle();
    }

    // The clock the players and the window's media run on.
    virtual Clock& mediaClock() { return systemClock(); }

    void serve(const varnu::testing::HLSPresentation& presentation) {
        const auto dir = presentation.directory;
        origin.setFallback([dir](const LoopbackRequest& request) {
            // The page fetches the playlist and segments itself (hls.js).
            return varnu::testing::hlsFileAnswer(request, dir, "video/mp2t", {{"Access-Control-Allow-Origin", "*"}});
        });
    }

    // A host of the test loads the presentation's master from the origin, its player's layer on the
    // page's surface.
    void loadOntoTheSurface(const varnu::testing::HLSPresentation& presentation) {
        host = NativeAVPlayerHost::make(false, ItemDiagnosticReadPool::make());
        SessionLoadContract contract;
        contract.readinessDeadline = 45;
        host->load(*URL::parse(origin.url("/hls/" + presentation.master)), std::nullopt, true, true, false, contract);
        const std::string surface = surfaces->surfaceName(*host->playerLayer);
        ASSERT_FALSE(surface.empty());
        screen->surface = surface;
        mainExecutor().runUntilIdle();
    }

    // A person's click on the surface (the page may then start sound), then the host plays once its
    // item is ready.
    void playOnceReady(HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, video + "!==null", "the video element");
        if (!eventually(
                [&] { return onMainHolds([&] { return host->isReady.get() || host->failure.get().has_value(); }); },
                45s)) {
            throw std::runtime_error("the host never became ready");
        }
        std::optional<std::string> failed;
        onMain([&] {
            if (host->failure.get()) failed = host->failure.get()->message;
        });
        if (failed) throw std::runtime_error("the load failed: " + *failed);
        onMain([&] { host->play(); });
    }

    // Runs the person's steps in Chromium while this thread runs the main executor.
    void browse(const std::function<void(HeadlessChromium&)>& steps) {
        const std::string failure = varnu::testing::media_surface_page::browse(windowHost->url(), steps);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // Runs `job` on the host's thread (the main executor) from the person's thread.
    void onMain(const std::function<void()>& job) { varnu::testing::onExecutor(mainExecutor(), job); }
    // Whether `condition` holds, read on the host's thread: its values are that thread's alone.
    bool onMainHolds(const std::function<bool()>& condition) {
        bool holds = false;
        onMain([&] { holds = condition(); });
        return holds;
    }

    static void step(HeadlessChromium& browser, const std::string& condition, const std::string& what,
                     std::chrono::milliseconds timeout = 20s) {
        varnu::testing::media_surface_page::step(browser, condition, what, timeout);
    }

    // The page's element of the host's pictures.
    const std::string video = "document.querySelector('[data-surface] video')";
    std::shared_ptr<HostSurfaceScreen> screen;
    std::unique_ptr<ui::Window> window;
    std::unique_ptr<ui::WindowHost> windowHost;
    std::shared_ptr<WindowMediaSurfaces> surfaces;
    std::optional<AVFoundationEnvironment::Scope> scope;
    LoopbackHTTPServer origin;
    std::shared_ptr<NativeAVPlayerHost> host;
    // Holds the answers of a silent origin until it opens (at the latest when the test ends).
    std::shared_ptr<varnu::testing::LoopbackGate> silence;
};

// The host's players run on a clock of the test's: whatever the clock does while the page's
// element has no data, the player's time must stand where the element's picture stands.
class NativeHostWindowStallTest : public NativeHostWindowTest {
protected:
    Clock& mediaClock() override { return clock; }
    ManualClock clock;
};

TEST_F(NativeHostWindowTest, ARemoteLoadThroughTheHostPlaysInThePageAndFollowsItsPauseAndSeek) {
    const auto presentation = varnu::testing::hlsFlashAndBeep();
    serve(presentation);
    ASSERT_NO_FATAL_FAILURE(loadOntoTheSurface(presentation));
    std::atomic<bool> seekDone{false}, seekCompleted{false};
    browse([&](HeadlessChromium& browser) {
        playOnceReady(browser);
        step(browser, video + ".currentTime>1.2&&!" + video + ".paused", "the element playing");
        if (!eventually([&] { return onMainHolds([&] { return host->currentTime.get() > 1.0; }); }, 10s)) {
            throw std::runtime_error("the host's time stood still");
        }

        onMain([&] { host->pause(); });
        step(browser, video + ".paused", "the element paused");
        if (!eventually(
                [&] {
                    return onMainHolds(
                        [&] { return host->timeControlStatus.get() == AVPlayerTimeControlStatus::paused; });
                },
                10s)) {
            throw std::runtime_error("the host never saw its player paused");
        }

        onMain([&] {
            spawn(mainExecutor(),
                  [](std::shared_ptr<NativeAVPlayerHost> target, std::atomic<bool>& done,
                     std::atomic<bool>& completed) -> Task<void> {
                      completed = co_await target->seek(4.0, 10.0);
                      done = true;
                  }(host, seekDone, seekCompleted));
        });
        step(browser, "Math.abs(" + video + ".currentTime-4.0)<0.1&&!" + video + ".seeking", "the seek to 4 s");
        // The page's seeked report reaches the host after the element shows it.
        if (!eventually([&] { return seekDone.load(); }, 10s)) {
            throw std::runtime_error("the host's seek did not complete in time");
        }
        if (!seekCompleted) throw std::runtime_error("the host's seek reported itself not finished");
        if (!browser.evaluateBool(video + ".paused")) throw std::runtime_error("the seek started playback");

        onMain([&] { host->play(); });
        step(browser, video + ".currentTime>4.5&&!" + video + ".paused", "playing on from 4 s");
    });
    EXPECT_FALSE(host->failure.get());
    EXPECT_GE(host->currentTime.get(), 4.0);
}

TEST_F(NativeHostWindowStallTest, APlayerWaitingOnASilentOriginKeepsItsTimeAtThePictureAndPlaysOnFromThere) {
    const auto presentation = varnu::testing::hlsH264AAC();
    // The origin sends the playlists and the first three seconds, then nothing until it opens.
    silence = std::make_shared<varnu::testing::LoopbackGate>();
    const auto dir = presentation.directory;
    origin.setFallback([dir, gate = silence](const LoopbackRequest& request) {
        const std::string prefix = "/hls/";
        if (request.path.rfind(prefix, 0) != 0 || request.path.find("..") != std::string::npos) {
            return LoopbackResponse::text(404, "not found");
        }
        const std::string name = request.path.substr(prefix.size());
        const auto file = dir / name;
        if (!std::filesystem::exists(file)) return LoopbackResponse::text(404, "not found");
        const bool playlist = file.extension() == ".m3u8";
        varnu::testing::LoopbackRangeOptions options;
        if (!playlist && name >= "seg003.ts") {
            options.stallAfterBodyBytes = 0;
            options.stallGate = gate;
            options.stallLimit = std::chrono::minutes(3);
        }
        auto response = LoopbackResponse::rangedContent(request, varnu::testing::LoopbackContent::file(file.string()),
                                                        options);
        for (auto& [field, value] : response.headers) {
            if (field == "Content-Type") value = playlist ? "application/vnd.apple.mpegurl" : "video/mp2t";
        }
        response.header("Access-Control-Allow-Origin", "*");
        return response;
    });
    ASSERT_NO_FATAL_FAILURE(loadOntoTheSurface(presentation));
    auto playerSeconds = [&] {
        double seconds = 0;
        onMain([&] { seconds = CMTimeGetSeconds(host->avPlayer->currentTime()); });
        return seconds;
    };
    auto waiting = [&] {
        bool shown = false;
        onMain(
            [&] { shown = host->timeControlStatus.get() == AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate; });
        return shown;
    };
    browse([&](HeadlessChromium& browser) {
        playOnceReady(browser);
        // The element plays what it has and then waits, not paused, for the origin.
        step(browser, video + ".currentTime>2.5&&!" + video + ".paused&&" + video + ".readyState<3",
             "the element waiting for data", 60s);
        if (!eventually(waiting, 10s)) throw std::runtime_error("the host never saw its player waiting");
        // The browser reports a waiting element's time now and then (not paused, at its rate): the
        // page sends such a report of the element as it stands, as its own reports go (naming the
        // item it plays).
        browser.evaluate("window.timeReported=false;(function(){const v=" + video +
                         ";const name=v.closest('[data-surface]').getAttribute('data-surface');"
                         "fetch('/media-report?token='+encodeURIComponent(new URLSearchParams(location.search)"
                         ".get('token')||'')+'&surface='+encodeURIComponent(name),{method:'POST',body:"
                         "JSON.stringify({event:'timeupdate',time:v.currentTime,duration:v.duration,width:"
                         "v.videoWidth,height:v.videoHeight,paused:v.paused,rate:v.playbackRate,seq:0,"
                         "item:window.varnuMedia.surfaces[name].answered})})"
                         ".then(function(){window.timeReported=true;});})()");
        step(browser, "window.timeReported===true", "the element's time reported while it waits");
        const double picture = browser.evaluateNumber(video + ".currentTime");
        // Minutes of silence on the players' clock, in steps, each after a look at the page: the
        // player's time stays with the picture and the player keeps waiting.
        for (int look = 1; look <= 20; ++look) {
            onMain([&] { clock.advance(std::chrono::seconds(6)); });
            const double element = browser.evaluateNumber(video + ".currentTime");
            const double player = playerSeconds();
            if (std::abs(element - picture) > 0.05) throw std::runtime_error("the element's picture moved");
            if (std::abs(player - picture) > 0.1 || !waiting()) {
                throw std::runtime_error("after " + std::to_string(look * 6) + " s of silence the player reads " +
                                         std::to_string(player) + " s with the picture at " + std::to_string(picture) +
                                         " s" + (waiting() ? "" : ", no longer waiting"));
            }
        }
        // The origin sends again: the element plays on from the picture, and the player with it.
        silence->open();
        step(browser, video + ".currentTime>" + std::to_string(picture + 1) + "&&" + video + ".readyState>=3",
             "the element playing again", 60s);
        if (!eventually([&] { return playerSeconds() > picture + 0.5; }, 10s)) {
            throw std::runtime_error("the player's time stayed behind the playing element");
        }
        if (!eventually(
                [&] {
                    return onMainHolds(
                        [&] { return host->timeControlStatus.get() == AVPlayerTimeControlStatus::playing; });
                },
                10s)) {
            throw std::runtime_error("the host never saw its player play again");
        }
    });
    EXPECT_FALSE(host->failure.get());
}

}  // namespace
}  // namespace native_host_window_tests
}  // namespace halvex
