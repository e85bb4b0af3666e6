// The window as a media surface, canvas path: an AVPlayer plays an ffmpeg-made HEVC Main 10 +
// E-AC-3 presentation (which Chromium on Linux cannot decode) from a loopback origin through
// HLSClientPlayer into the window's sinks; headless Chromium shows the page, a person clicks the
// surface (sound may start), and the test reads back the canvas's pixels of known frames, watches
// time advance at the rate, pauses, seeks and changes the rate from C++, sees the end, measures
// A/V sync in the page, and closes the page mid-play. Media playlists, which name no codecs, are
// judged by the codecs the app reads from their init segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPictureInPictureController.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"
#include "Platform/VideoToolbox/VideoToolbox.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"
#include "Platform/WindowMedia/WindowPictureInPicture.h"
#include "Platform/WindowMedia/WindowPlaybackBackend.h"
#include "Platform/WindowMedia/WindowSoundPlayer.h"
#include "tests/support/avfoundation/HLSPlaybackFixtures.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/KeptBrowser.h"
#include "tests/support/browser/MediaSurfacePage.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/FixtureTools.h"
#include "tests/support/http/HLSFileAnswer.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using ui::Node;
using varnu::testing::eventually;
using varnu::testing::HeadlessChromium;
using varnu::testing::HLSPresentation;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

using varnu::testing::readTextFile;

// `before` (when given) runs on the connection's thread ahead of each answer.
void serve(LoopbackHTTPServer& server, const HLSPresentation& presentation,
           std::function<void(const LoopbackRequest&)> before = nullptr) {
    const auto dir = presentation.directory;
    server.setFallback([dir, before = std::move(before)](const LoopbackRequest& request) {
        if (before) before(request);
        // The page fetches the playlist itself (to ask the browser about its codecs, and through hls.js).
        return varnu::testing::hlsFileAnswer(request, dir, "video/mp4", {{"Access-Control-Allow-Origin", "*"}});
    });
}

// 6 s of 320x240 H.264 with two AAC audio renditions ("Low": 440 Hz, "High": 880 Hz) and a
// WebVTT subtitle rendition ("English", one cue over the whole item), in MPEG-TS segments.
HLSPresentation hlsWithRenditions() {
    const auto dir = varnu::testing::cachedFixture("hls-play-renditions-v1", [](const std::filesystem::path& work) {
        const std::vector<std::string> hls{"-f", "hls", "-hls_time", "1", "-hls_list_size", "0", "-hls_playlist_type",
                                           "vod"};
        auto run = [&](std::vector<std::string> input, const std::string& prefix) {
            std::vector<std::string> argv{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
            argv.insert(argv.end(), input.begin(), input.end());
            argv.insert(argv.end(), hls.begin(), hls.end());
            argv.insert(argv.end(), {"-hls_segment_filename", prefix + "%03d.ts", prefix + ".m3u8"});
            varnu::testing::runFixtureTool(argv, work);
        };
        run({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=6", "-an", "-c:v", "libx264", "-preset",
             "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0"},
            "video");
        for (const auto& [prefix, tone] : {std::pair{"low", "440"}, std::pair{"high", "880"}}) {
            run({"-f", "lavfi", "-i", std::string("sine=frequency=") + tone + ":sample_rate=48000:duration=6", "-vn",
                 "-c:a", "aac", "-ac", "2", "-b:a", "96k"},
                prefix);
        }
        varnu::testing::writeText(work / "subtitles.vtt",
                                  "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:126000,LOCAL:00:00:00.000\n\n"
                                  "00:00:00.000 --> 00:00:06.000\nHello from the subtitles\n");
        varnu::testing::writeText(work / "subtitles.m3u8",
                                  "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                                  "#EXTINF:6.0,\nsubtitles.vtt\n#EXT-X-ENDLIST\n");
        varnu::testing::writeText(
            work / "master.m3u8",
            "#EXTM3U\n#EXT-X-VERSION:4\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Low\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,"
            "URI=\"low.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"High\",LANGUAGE=\"de\",DEFAULT=NO,AUTOSELECT=YES,"
            "URI=\"high.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=NO,"
            "AUTOSELECT=NO,URI=\"subtitles.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1000000,CODECS=\"avc1.64001e,mp4a.40.2\",RESOLUTION=320x240,AUDIO=\"aud\","
            "SUBTITLES=\"subs\"\nvideo.m3u8\n");
    });
    return HLSPresentation{dir, "master.m3u8", "video.m3u8", 6, 25};
}

// 6 s of 320x240 (4:3) H.264 of one colour, a blue no bar of the window is, with AAC, in MPEG-TS
// segments: the picture plays in the page's <video> element.
HLSPresentation hlsOneColour() {
    const auto dir = varnu::testing::cachedFixture("hls-play-one-colour-v1", [](const std::filesystem::path& work) {
        varnu::testing::runFixtureTool({"ffmpeg",
                                        "-nostdin",
                                        "-y",
                                        "-loglevel",
                                        "error",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "color=c=0x2060d0:size=320x240:rate=25:duration=6",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:sample_rate=48000:duration=6",
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "ultrafast",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-g",
                                        "25",
                                        "-c:a",
                                        "aac",
                                        "-ac",
                                        "2",
                                        "-f",
                                        "hls",
                                        "-hls_time",
                                        "1",
                                        "-hls_list_size",
                                        "0",
                                        "-hls_playlist_type",
                                        "vod",
                                        "-hls_segment_filename",
                                        "video%03d.ts",
                                        "video.m3u8"},
                                       work);
        varnu::testing::writeText(work / "master.m3u8",
                                  "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.64001e,"
                                  "mp4a.40.2\",RESOLUTION=320x240\nvideo.m3u8\n");
    });
    return HLSPresentation{dir, "master.m3u8", "video.m3u8", 6, 25};
}

// A screen holding the player's media surface once it has one.
class SurfaceScreen : public ui::View {
public:
    Node body() override {
        const std::string name = surface.get();
        Node area = ui::VStack({});
        area.frame(320, wide.get() ? 120 : 240).accessibilityIdentifier("surface");
        // (A new place is a new element of the same surface, as a picture the window makes anew.)
        if (!name.empty()) area.mediaSurface(name).id(name + (place.get() ? "-" + std::to_string(place.get()) : ""));
        if (wide.get()) {
            // A picture filling an area of its own size, as the player's does its screen.
            area = ui::Fill(ui::Color::black());
            if (!name.empty()) area.mediaSurface(name).ownedByPage().id(name);
            area.frame(320, 120).accessibilityIdentifier("surface");
        }
        return ui::VStack(
            {ui::Text("player").accessibilityIdentifier("title"), area, ui::Button("Picture in Picture", [this] {
                                                                            if (onPictureInPicture)
                                                                                onPictureInPicture();
                                                                        }).accessibilityIdentifier("pip")});
    }
    ui::State<std::string> surface{this, ""};
    ui::State<int> place{this, 0};
    ui::State<bool> wide{this, false};         // an area twice as wide as the films' 4:3 pictures
    std::function<void()> onPictureInPicture;  // main executor
};

// A gate the segments of a presentation served after its first wait at while it is shut.
struct SegmentGate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = true;
    void set(bool value) {
        {
            std::lock_guard guard(lock);
            open = value;
        }
        opened.notify_all();
    }
    // Opens the gate when it goes (on every way out of a test).
    struct Opens {
        std::shared_ptr<SegmentGate> gate;
        ~Opens() { gate->set(true); }
    };
};

class WindowCanvasPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        screen = std::make_shared<SurfaceScreen>();
        window = std::make_unique<ui::Window>(ui::ViewNode(screen, "SurfaceScreen"), &mainExecutor());
        windowHost = std::make_unique<ui::WindowHost>(*window, hostOptions);
        windowHost->start();
        surfaces = WindowMediaSurfaces::make(*windowHost, systemClock(), mediaOptions);
        scope.emplace(AVFoundationEnvironment::install(
            {&systemClock(),
             std::make_shared<WindowPlaybackBackendFactory>(surfaces, std::make_shared<HLSClientPlayerFactory>()),
             surfaces}));
        mainExecutor().runUntilIdle();
    }
    // The host's options (a suite may narrow the media channel before SetUp).
    ui::WindowHost::Options hostOptions{.title = "media"};
    WindowMediaOptions mediaOptions;

    void TearDown() override {
        pictureInPicture.reset();
        if (player) player->replaceCurrentItem(nullptr);
        endObservation = {};
        player.reset();
        layer.reset();
        item.reset();
        scope.reset();
        surfaces.reset();
        // Without the window the configured table of what the device decodes is back.
        EXPECT_EQ(VTHardwareDecodeCapabilitiesOfDevice(), VTHardwareDecodeCapabilities{});
        windowHost->stop();
        server.stop();
        mainExecutor().runUntilIdle();
    }

    // The server holds the fragments of `presentation` after its first until `gate` opens.
    void holdSegmentsAfterTheFirst(const HLSPresentation& presentation, const std::shared_ptr<SegmentGate>& gate) {
        gate->set(false);
        serve(server, presentation, [gate](const LoopbackRequest& request) {
            if (request.path.find("seg000") != std::string::npos || request.path.find(".m4s") == std::string::npos)
                return;
            std::unique_lock guard(gate->lock);
            gate->opened.wait(guard, [&] { return gate->open; });
        });
    }

    // Makes the player and its layer, and shows the layer's surface in the window.
    void open(const HLSPresentation& presentation) {
        serve(server, presentation);
        item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(server.url("/hls/" + presentation.master))));
        player = AVPlayer::make(item);
        layer = AVPlayerLayer::make(player);
        surface = surfaces->surfaceName(*layer);
        ASSERT_FALSE(surface.empty());
        screen->surface = surface;
        endObservation = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr,
                                                  [this](const Notification&) { ++ends; });
        mainExecutor().runUntilIdle();
    }

    // The surface's media channel once the window holds the start of the item opened on it; null
    // (and a failure said) where there is none or it never holds one.
    std::shared_ptr<ui::WindowMediaChannel> heldChannel() {
        auto channel = windowHost->mediaChannel(surface);
        if (!channel) {
            ADD_FAILURE() << "the surface has no media channel";
            return nullptr;
        }
        if (!eventually([&] { return channel->heldStart().has_value(); }, 20s, [] { mainExecutor().runUntilIdle(); })) {
            ADD_FAILURE() << "the window never held the item's start";
            return nullptr;
        }
        return channel;
    }

    // The suite's walks share one browser, each on a fresh page of its own test's window.
    static void TearDownTestSuite() { kept_.reset(); }
    static inline varnu::testing::KeptBrowser kept_;
    // Opens `url` in a page of the suite's browser and runs the person's steps there once it shows
    // the surface, while this thread runs the main executor; what they threw.
    static std::string walk(const std::string& url, const std::function<void(HeadlessChromium&)>& steps) {
        return kept_.walk(480, 600, [&](HeadlessChromium& browser) {
            return varnu::testing::media_surface_page::browse(browser, url, steps);
        });
    }

    // Runs the person's steps in Chromium while this thread runs the main executor.
    // `query`: more of the page's address.
    void browse(const std::function<void(HeadlessChromium&)>& steps, const std::string& query = "") {
        // measure=sync: the page measures how the <video> element's sound and pictures line up.
        const std::string failure = walk(windowHost->url() + "&measure=sync" + query, steps);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // Runs `job` on the player's thread (the main executor) from the person's thread.
    void onMain(const std::function<void()>& job) { varnu::testing::onExecutor(mainExecutor(), job); }

    static void step(HeadlessChromium& browser, const std::string& condition, const std::string& what,
                     std::chrono::milliseconds timeout = 20s) {
        varnu::testing::media_surface_page::step(browser, condition, what, timeout);
    }
    std::string stats() const { return "window.varnuMedia.surfaces['" + surface + "']"; }
    // A press on the surface: the page makes its video element, and the item plays once it is ready;
    // then the steps `playing`, should there be any.
    void pressAndPlayInTheVideoElement(const std::function<void(HeadlessChromium&)>& playing = {}) {
        const std::string video = "document.querySelector('[data-surface] video')";
        browse([&](HeadlessChromium& browser) {
            browser.click("[data-surface]");
            step(browser, video + "!==null&&" + stats() + ".mode==='video'", "the video element");
            if (!eventually([&] { return item->status() == AVPlayerItemStatus::readyToPlay; }, 20s))
                throw std::runtime_error("the item never became ready");
            onMain([&] { player->play(); });
            step(browser, video + ".currentTime>1.5", "the element playing");
            if (playing) playing(browser);
        });
    }

    // A press on the surface in `browser`, and the item played there in the page's element until half
    // a second (its sound output running: what the walks that take it away need of the film before).
    void pressAndPlayInTheVideoElement(HeadlessChromium& browser) {
        const std::string video = "document.querySelector('[data-surface] video')";
        browser.click("[data-surface]");
        step(browser, video + "!==null&&" + stats() + ".mode==='video'", "the video element");
        if (!eventually([&] { return item->status() == AVPlayerItemStatus::readyToPlay; }, 20s))
            throw std::runtime_error("the item never became ready");
        onMain([&] { player->play(); });
        step(browser, video + ".currentTime>0.5&&!" + video + ".paused", "the element playing");
    }

    // The canvas's centre pixel and the time of the picture drawn there.
    struct Readback {
        int r = 0, g = 0, b = 0;
        double pts = -1;
    };
    static constexpr const char* kCentrePixel =
        "const c=document.querySelector('[data-surface] canvas');"
        "const o=document.createElement('canvas');o.width=c.width;o.height=c.height;"
        "const x=o.getContext('2d');x.drawImage(c,0,0);const d=x.getImageData(c.width>>1,c.height>>1,1,1).data;";
    Readback readBack(HeadlessChromium& browser) {
        auto value = browser.evaluate("(()=>{" + std::string(kCentrePixel) + "const s=" + stats() +
                                      ";return {r:d[0],g:d[1],b:d[2],pts:s.lastPts};})()");
        return {value["r"].get<int>(), value["g"].get<int>(), value["b"].get<int>(), value["pts"].get<double>()};
    }
    // The same of a playing film, for `count` looks 100 ms apart, the picture of each being the last
    // one drawn by the moment of the look, by the page's account of each picture (its time against
    // the timeline when drawn), read once the page has heard of one drawn after the last look (pts
    // -1: not heard of in time). The page hears of what its worker drew from the worker's word,
    // which a loaded page takes well after the picture shows: its canvas showed one 240 ms later
    // than the last it had heard of. (The looks are the page's own, in one of the test's: a
    // loaded machine answers each of those slowly.)
    std::vector<Readback> readBackPlaying(HeadlessChromium& browser, int count) {
        const auto looks = browser.evaluate(
            "new Promise(done=>{const s=" + stats() +
            ";const looks=[];"
            "const look=()=>{" +
            std::string(kCentrePixel) +
            "looks.push({r:d[0],g:d[1],b:d[2],at:window.varnuMedia.clock(),t:s.timeline});"
            "if(looks.length<" +
            std::to_string(count) +
            ")setTimeout(look,100);else heard();};"
            // (The app sends its running timeline again each second, from the time then: the same line.)
            "const drawn=(at,t)=>{if(!t||!(t.rate>0))return -1;let pts=-1;for(const r of s.account){"
            "if(r[6]!==0||typeof r[0]!=='number'||typeof r[5]!=='number')continue;"
            "if(t.s0+(r[0]-t.m0)/t.rate-r[5]/1000<=at)pts=Math.max(pts,r[0]);}return pts;};"
            "let until=0;const heard=()=>{const last=looks[looks.length-1].at;if(!until)until=performance.now()+3000;"
            "if(s.lastClock>last||performance.now()>until)done(looks.map(l=>({r:l.r,g:l.g,b:l.b,"
            "pts:s.lastClock>l.at?drawn(l.at,l.t):-1})));else setTimeout(heard,10);};look();})");
        std::vector<Readback> readings;
        for (const auto& l : looks) {
            readings.push_back({l["r"].get<int>(), l["g"].get<int>(), l["b"].get<int>(), l["pts"].get<double>()});
        }
        return readings;
    }
    // Whether the pixel shows the colour of hlsHEVC10EAC3Colours at its time (white flashes aside).
    static bool showsColourOf(const Readback& p) {
        const int expected = varnu::testing::colourAt(p.pts);
        const int channel[3] = {p.r, p.g, p.b};
        for (int c = 0; c < 3; ++c) {
            if (c == expected ? channel[c] < 150 : channel[c] > 110) return false;
        }
        return true;
    }
    // Known frames of a playing film: the colour of each second, read back from the canvas, in
    // pictures drawn well inside their second.
    void checkKnownFrames(HeadlessChromium& browser) {
        int checked = 0, looks = 0, unheard = 0;
        for (int i = 0; i < 4 && checked < 6; ++i) {
            for (const Readback& p : readBackPlaying(browser, 10)) {
                ++looks;
                if (p.pts < 0) ++unheard;
                const double inSecond = p.pts - std::floor(p.pts);
                if (p.pts > 0 && inSecond > 0.1 && inSecond < 0.9) {
                    if (!showsColourOf(p)) {
                        throw std::runtime_error("the picture at " + std::to_string(p.pts) + " shows " +
                                                 std::to_string(p.r) + "," + std::to_string(p.g) + "," +
                                                 std::to_string(p.b));
                    }
                    ++checked;
                }
            }
        }
        if (checked < 3) {
            throw std::runtime_error("too few pictures read back: " + std::to_string(checked) + " in " +
                                     std::to_string(looks) + " looks (" + std::to_string(unheard) +
                                     " of no picture heard of in time)");
        }
    }
    // The colours film played with `query` in the page's address: drawn by `drawing` ("worker" or
    // "page"), converted by `conversion` ("module" or "frame"), showing the colours of known frames.
    void playsKnownFrames(const std::string& query, const std::string& drawing, const std::string& conversion) {
        open(varnu::testing::hlsHEVC10EAC3Colours());
        browse(
            [&](HeadlessChromium& browser) {
                browser.click("[data-surface]");
                onMain([&] { player->play(); });
                step(browser, stats() + ".drawn>5&&" + stats() + ".lastPts>0.3", "pictures drawn");
                EXPECT_EQ(browser.evaluateString("window.varnuMedia.pictureDrawing||'page'"), drawing);
                EXPECT_EQ(browser.evaluateString(stats() + ".conversion"), conversion);
                checkKnownFrames(browser);
            },
            query);
    }
    // Picture in picture of the layer on the surface in `mode`: possible as the page's browser says,
    // a start from a person's click on the page's control shows the surface's element (or fails
    // with the browser's answer when it refuses), a stop from C++ ends it; a start without a click
    // fails without harm.
    void checkPictureInPicture(const std::string& mode) {
        struct Recorder : AVPictureInPictureControllerDelegate {
            std::mutex lock;
            std::vector<std::string> calls;
            void note(std::string what) {
                std::lock_guard guard(lock);
                calls.push_back(std::move(what));
            }
            void didStartPictureInPicture(AVPictureInPictureController&) override { note("started"); }
            void failedToStartPictureInPicture(AVPictureInPictureController&, const NSError& error) override {
                note("failed: " + error.localizedDescription);
            }
            void didStopPictureInPicture(AVPictureInPictureController&) override { note("stopped"); }
            std::vector<std::string> seen() {
                std::lock_guard guard(lock);
                return calls;
            }
        };
        pictureInPicture = WindowPictureInPicture::make(*windowHost, surfaces);
        auto controller = AVPictureInPictureController::make(layer);
        auto recorder = std::make_shared<Recorder>();
        controller->setDelegate(recorder);
        screen->onPictureInPicture = [controller] { controller->startPictureInPicture(); };
        const std::string answers = "window.varnuMedia.pictureInPicture.answers";
        browse([&](HeadlessChromium& browser) {
            step(browser, stats() + ".mode==='" + mode + "'", "the " + mode + " path");
            const bool enabled = browser.evaluateBool("document.pictureInPictureEnabled");
            std::printf("document.pictureInPictureEnabled: %s\n", enabled ? "true" : "false");
            if (!eventually([&] { return controller->isPictureInPicturePossible() == enabled; }, 5s)) {
                throw std::runtime_error("isPictureInPicturePossible does not follow the page");
            }
            // Before any person's action in the page the browser refuses: a failed start, nothing shown.
            if (mode == "video")
                step(browser, "document.querySelector('[data-surface] video').readyState>=1", "metadata");
            onMain([&] { controller->startPictureInPicture(); });
            if (!eventually([&] { return !recorder->seen().empty(); }, 10s)) {
                throw std::runtime_error("the start without a click never ended");
            }
            std::printf("start without a click: %s\n", recorder->seen()[0].c_str());
            if (recorder->seen()[0].rfind("failed: ", 0) != 0 || controller->isPictureInPictureActive()) {
                throw std::runtime_error("a start without a click: " + recorder->seen()[0]);
            }
            browser.click("[data-surface]");
            onMain([&] { player->play(); });
            step(browser, stats() + ".lastPts>0.3", "pictures");
            // From a click on the page's control.
            browser.click("[data-testid=pip]");
            if (!eventually([&] { return recorder->seen().size() >= 2; }, 10s)) {
                throw std::runtime_error("the start from a click never ended: " + browser.evaluate(answers).dump());
            }
            const std::string outcome = recorder->seen()[1];
            std::printf("start from a click (%s path): %s; page: %s\n", mode.c_str(), outcome.c_str(),
                        browser.evaluate(answers).dump().c_str());
            if (outcome == "started") {
                if (!controller->isPictureInPictureActive()) throw std::runtime_error("not active after the start");
                step(browser, "document.pictureInPictureElement!==null", "the element in picture in picture");
                onMain([&] { controller->stopPictureInPicture(); });
                step(browser, "document.pictureInPictureElement===null", "picture in picture closed");
                if (!eventually([&] { return recorder->seen().size() >= 3; }, 5s) || recorder->seen()[2] != "stopped")
                    throw std::runtime_error("no stop");
            } else {
                // The browser refused: a failed start with its answer, never a crash or an active state.
                if (outcome.rfind("failed: ", 0) != 0 || controller->isPictureInPictureActive())
                    throw std::runtime_error("unexpected: " + outcome);
                if (enabled && browser.evaluateNumber(answers + ".length") < 2)
                    throw std::runtime_error("the page never answered");
            }
        });
        screen->onPictureInPicture = nullptr;
    }

    // Posts `report` to the surface's reports as its page does (from the page, with its token): the
    // answer's status. The window has handed the report on when it answers.
    double postReport(HeadlessChromium& browser, const nlohmann::json& report) {
        return browser.evaluateNumber(
            "fetch('/media-report?token='+encodeURIComponent(new URLSearchParams(location.search).get('token')||'')"
            "+'&surface=" +
            surface + "',{method:'POST',body:" + nlohmann::json(report.dump()).dump() + "}).then(r=>r.status)");
    }

    double pageTime(HeadlessChromium& browser) { return browser.evaluateNumber(stats() + ".lastPts"); }
    // The time of the picture the page drew last, and its clock then (seconds).
    struct Drawn {
        double pts = 0, clock = 0;
    };
    Drawn lastDrawn(HeadlessChromium& browser) {
        const auto drawn = browser.evaluate("(()=>{const s=" + stats() + ";return [s.lastPts,s.lastClock];})()");
        return {drawn[0].get<double>(), drawn[1].get<double>()};
    }
    double now() const { return CMTimeGetSeconds(player->currentTime()); }

    std::shared_ptr<SurfaceScreen> screen;
    std::unique_ptr<ui::Window> window;
    std::unique_ptr<ui::WindowHost> windowHost;
    std::shared_ptr<WindowMediaSurfaces> surfaces;
    std::shared_ptr<WindowPictureInPicture> pictureInPicture;
    std::optional<AVFoundationEnvironment::Scope> scope;
    LoopbackHTTPServer server;
    std::shared_ptr<AVPlayerItem> item;
    std::shared_ptr<AVPlayer> player;
    std::shared_ptr<AVPlayerLayer> layer;
    std::string surface;
    AnyCancellable endObservation;
    std::atomic<int> ends{0};
};

TEST_F(WindowCanvasPlayback, HEVC10AndEAC3PlayOnTheCanvasAndFollowTheControlsFromCpp) {
    open(varnu::testing::hlsHEVC10EAC3Colours());
    browse([&](HeadlessChromium& browser) {
        // A person clicks the surface: the page may start its sound.
        browser.click("[data-surface]");
        step(browser, "window.varnuMedia.audio.state==='running'", "the page's audio running");
        onMain([&] { player->play(); });
        step(browser, stats() + ".drawn>5&&" + stats() + ".lastPts>0.3", "pictures drawn");
        // The browser said it cannot decode the master's codecs: the app decodes, the page draws
        // what a worker converted (one of its own, while the channel's reader reads on).
        if (browser.evaluateString(stats() + ".mode") != "canvas" ||
            !browser.evaluateBool(stats() + ".decision.supported===false")) {
            throw std::runtime_error("not the canvas path");
        }
        EXPECT_EQ(browser.evaluateString("window.varnuMedia.pictureConversion"), "worker");
        EXPECT_EQ(browser.evaluateString("window.varnuMedia.pictureConverter"), "worker");  // not the reader
        // By its picture converter (WebAssembly), as it draws them.
        EXPECT_EQ(browser.evaluateString(stats() + ".conversion"), "module");

        // Time advances at the rate: the page's pictures follow its clock (the sound's, on which the
        // app's timelines run), measured on that clock as each was drawn. (This thread's clock
        // measured the answers to its looks at the page as well, which a loaded machine delays.)
        // Early in the film: a loaded machine's slow looks leave a second of it by the later steps.
        const Drawn start = lastDrawn(browser);
        step(browser, stats() + ".lastClock>" + std::to_string(start.clock + 1.0), "a second of pictures");
        const Drawn second = lastDrawn(browser);
        const double advanced = second.pts - start.pts, took = second.clock - start.clock;
        if (std::abs(advanced - took) > 0.25) {
            throw std::runtime_error("the page advanced " + std::to_string(advanced) + " s in " + std::to_string(took) +
                                     " s of its clock; " + browser.evaluate("JSON.stringify(" + stats() + ")").dump() +
                                     " player " + std::to_string(now()) + " status " +
                                     std::to_string(static_cast<int>(player->timeControlStatus())));
        }

        checkKnownFrames(browser);
        // The converter's worker draws the canvas at its own animation frames (the page's main
        // thread keeps the timeline), where the browser lets it.
        EXPECT_EQ(browser.evaluateString("window.varnuMedia.pictureDrawing||'page'"), "worker");
        std::printf("the canvas playing: %s\n",
                    varnu::testing::page::screenshotInPassing(browser, "canvas-path-playing").string().c_str());

        // A/V sync in the page: each second's white frame against its beep, on the page's clock
        // (sound heard minus picture shown, within +45 / -125 ms). A flash the drawing loop drew
        // more than 60 ms after its time on the timeline (by the page's account of the picture)
        // tells of a starved drawing thread (a loaded machine held the worker's animation frames
        // back), not of how the app lines sound and picture up, and is not judged (pictures on a
        // timeline out of line with the sound are drawn on time by it, and judged).
        const std::string pairs =
            "(()=>{const s=" + stats() +
            ";const all=Object.values(window.varnuMedia.audio.onsets).flat();"
            "return s.flashes.filter(x=>x.media>0.5).map(x=>{const o=all.find(a=>Math.abs(a.media-x.media)<0.05);"
            "if(!o)return null;let shown=null;for(const r of s.account){if(r[0]===x.media&&r[6]===0&&"
            "typeof r[5]==='number')shown=r[5];}return {offset:o.clock-x.clock,late:shown===null?0:-shown/1000};})"
            ".filter(d=>d!==null);})()";
        step(browser, pairs + ".length>=2", "two flashes with their beeps");
        const auto sync = browser.evaluate(pairs);
        int judged = 0;
        for (const auto& d : sync) {
            const double offset = d["offset"].get<double>(), late = d["late"].get<double>();
            if (late > 0.06) {
                std::printf("A/V sync not judged (the flash drawn %.1f ms late): %+.1f ms\n", late * 1000,
                            offset * 1000);
                continue;
            }
            ++judged;
            std::printf("A/V sync (sound minus picture): %+.1f ms\n", offset * 1000);
            if (offset > 0.045 || offset < -0.125) {
                throw std::runtime_error("sound " + std::to_string(offset * 1000) + " ms from its picture, drawn " +
                                         std::to_string(late * 1000) + " ms late");
            }
        }
        if (sync.size() < 2) throw std::runtime_error("no beep matched a flash: " + sync.dump());
        if (judged == 0) std::printf("A/V sync not judged on this run: no flash was drawn on time\n");

        // Pause from C++: the page holds its picture (the picture of it playing taken by then).
        browser.waitForScreenshots();
        onMain([&] { player->pause(); });
        // The pause reaches the page as a timeline at rate 0; the picture due then is drawn next frame.
        step(browser, stats() + ".timeline&&" + stats() + ".timeline.rate===0", "the page told of the pause");
        varnu::testing::page::settle(browser);
        const double held = pageTime(browser);
        browser.waitFor("false", 600ms);
        if (std::abs(pageTime(browser) - held) > 0.05) throw std::runtime_error("the page went on while paused");

        // Seek from C++ into the fourth second (red): the page shows it.
        onMain([&] { player->seek(CMTimeMakeWithSeconds(3.5, 600), kCMTimeZero, kCMTimeZero); });
        step(browser, "Math.abs(" + stats() + ".lastPts-3.5)<0.1", "the picture at 3.5 s");
        const Readback sought = readBack(browser);
        if (!showsColourOf(sought)) throw std::runtime_error("the picture after the seek has the wrong colour");

        // Rate 2 from C++: once the page plays at it, its pictures run twice as fast as its clock
        // (1.96 to 2.06 times in 50 loaded runs, where this thread's clock, from the change to
        // 1.5 s of media more, read up to 1.78 s: the change's way to the page and the answers to
        // the looks at it); then the item ends.
        // From 1.5 s: the film's 4.5 s after it leave room for a first look at rate 2 that comes late.
        onMain([&] { player->seek(CMTimeMakeWithSeconds(1.5, 600), kCMTimeZero, kCMTimeZero); });
        step(browser, "Math.abs(" + stats() + ".lastPts-1.5)<0.1", "the picture at 1.5 s");
        const double before = pageTime(browser);
        onMain([&] { player->setRate(2.0f); });
        step(browser, stats() + ".timeline.rate===2&&" + stats() + ".lastPts>" + std::to_string(before + 0.3),
             "the page playing at rate 2");
        const Drawn from = lastDrawn(browser);
        step(browser, stats() + ".lastPts>" + std::to_string(from.pts + 1.5), "1.5 s more at rate 2");
        const Drawn to = lastDrawn(browser);
        const double rate = (to.pts - from.pts) / (to.clock - from.clock);
        if (rate < 1.6 || rate > 2.4)
            throw std::runtime_error("the page's pictures ran at " + std::to_string(rate) +
                                     " times its clock at rate 2");
        if (!eventually([&] { return ends.load() == 1; }, 10s)) throw std::runtime_error("the item never ended");
    });
    EXPECT_EQ(ends.load(), 1);
    // With the window attached, the device decodes what its browser does (AV1 in Chromium) and what
    // the app decodes for the canvas (HEVC Main 10, Dolby Vision as HEVC).
    EXPECT_TRUE(VTIsHardwareDecodeSupported(kCMVideoCodecType_AV1));
    EXPECT_TRUE(VTIsHardwareDecodeSupported(kCMVideoCodecType_HEVC));
    EXPECT_TRUE(VTIsHardwareDecodeSupported(kCMVideoCodecType_DolbyVisionHEVC));
    const auto counts = surfaces->counts(surface);
    EXPECT_GT(counts.sent, 50);
    EXPECT_GT(counts.sentWidth, 0);
    EXPECT_LE(counts.sentWidth, 320);
}

// The other ways a picture reaches the canvas show the colours of known frames as well: converted by
// the browser's video frames in the drawing worker (where the picture converter cannot run), and
// converted by the picture converter for the page's main thread to draw.
TEST_F(WindowCanvasPlayback, PicturesConvertedByTheBrowsersVideoFramesShowTheColoursOfKnownFrames) {
    playsKnownFrames("&convert=frame", "worker", "frame");
}
TEST_F(WindowCanvasPlayback, PicturesTheConverterHandsToThePageShowTheColoursOfKnownFrames) {
    playsKnownFrames("&draw=page", "page", "module");
}

// Each picture's way to the page is in its account, in order (read, converted, handed to the page;
// sent by the app ahead of its time); the page holds few converted pictures at once; after a seek
// while playing no picture of before the seek is drawn, though the flush goes ahead of the
// pictures still being converted.
TEST_F(WindowCanvasPlayback, ThePagesAccountFollowsEachPictureAndASeekDrawsNothingOfBefore) {
    open(varnu::testing::hlsHEVC10EAC3Colours());
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, "window.varnuMedia.audio.state==='running'", "the page's audio running");
        onMain([&] { player->play(); });
        // Past the pictures sent while the timeline stood (half a second of them, before the start).
        step(browser, stats() + ".lastPts>2", "pictures drawn");
        const auto before = browser.evaluate(stats() + ".account.length");
        onMain([&] { player->seek(CMTimeMakeWithSeconds(4.0, 600), kCMTimeZero, kCMTimeZero); });
        step(browser, stats() + ".lastPts>4.5", "pictures after the seek");
        const auto account = browser.evaluate(stats() + ".account");
        int ordered = 0;
        bool sought = false;
        for (std::size_t i = 0; i < account.size(); ++i) {
            const auto& r = account[i];
            ASSERT_TRUE(r.is_array() && r.size() == 7) << r.dump();
            if (!r[0].is_number()) continue;
            const double pts = r[0].get<double>();
            if (i >= before.get<std::size_t>() && pts >= 3.99) sought = true;
            // Once the pictures of after the seek come, none of before it is drawn.
            if (sought && r[6] == 0) {
                EXPECT_GE(pts, 3.99) << "a picture of before the seek drawn: " << r.dump();
            }
            if (!r[2].is_number() || !r[3].is_number() || !r[4].is_number() || !r[1].is_number()) continue;
            const double sent = r[1].get<double>(), read = r[2].get<double>(), converted = r[3].get<double>(),
                         arrived = r[4].get<double>();
            if (sent <= 0) continue;  // sent while the timeline stood
            EXPECT_GE(read + 0.2, converted) << r.dump();
            EXPECT_GE(converted + 0.2, arrived) << r.dump();
            EXPECT_LT(sent, 1000) << r.dump();  // the app's lead, of the page's clock
            ++ordered;
        }
        EXPECT_TRUE(sought);
        EXPECT_GT(ordered, 20) << account.dump();
        const double peak = browser.evaluateNumber(stats() + ".peakConverted");
        EXPECT_GE(peak, 1);
        EXPECT_LE(peak, 10);
    });
}

// The timeline starts once the page holds pictures ready to draw (converted by its worker), a
// quarter of a second of them, at the start and after a seek while playing: started on pictures
// still on their way to the page it made the first of them late. Reports of the page that are not
// numbers, out of bounds, or of before the last flush do not start it sooner (and a size that is not
// a number is no size, not a failure of the app). The app sets it going a little ahead, as far as
// the page told its timelines took to come, and each start reaches the page before it runs.
TEST_F(WindowCanvasPlayback, TheTimelineStartsOnceThePageHoldsPicturesReadyToDraw) {
    open(varnu::testing::hlsHEVC10EAC3Colours());
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, "window.varnuMedia.audio.state==='running'", "the page's audio running");
        const std::string report =
            "(function(body){return fetch('/media-report?token='+encodeURIComponent("
            "new URLSearchParams(location.search).get('token')||'')+'&surface=" +
            surface + "',{method:'POST',body:body}).then(function(r){return r.status;});})";
        const char* const junk[] = {
            R"({"prepared":"9","flushes":1})",
            R"({"prepared":1e12,"flushes":1})",
            R"({"prepared":9,"flushes":7})",
            R"({"prepared":9,"flushes":"1"})",
            R"({"prepared":9})",
            R"({"prepared":[9],"flushes":1})",
            R"({"prepared":9,"flushes":1.5})",
            R"({"prepared":null,"flushes":1})",
            R"({"prepared":9,"flushes":7,"full":true})",
            R"({"prepared":9,"flushes":"1","full":true})",
            R"({"prepared":9,"flushes":1,"full":"yes"})",
            R"({"prepared":-1e9,"flushes":0,"late":1e300})",
            R"({"prepared":-1e9,"flushes":0,"late":"9"})",
            R"({"width":"390","height":844})",
            R"({"width":390,"height":[844]})",
            "{\"prepared\":9,",
        };
        for (const char* body : junk) browser.evaluate(report + "(" + nlohmann::json(body).dump() + ")");
        onMain([&] { player->play(); });
        step(browser, stats() + ".lastPts>1", "pictures drawn");
        onMain([&] { player->seek(CMTimeMakeWithSeconds(3.0, 600), kCMTimeZero, kCMTimeZero); });
        step(browser, stats() + ".lastPts>3.5&&" + stats() + ".starts.length>=2", "pictures after the seek");
        const auto starts = browser.evaluate(stats() + ".starts");
        std::printf("the timeline's starts (pictures queued, seconds of them ahead): %s\n", starts.dump().c_str());
        ASSERT_GE(starts.size(), 2U) << starts.dump();
        for (const auto& start : starts) {
            // A quarter of a second of 25 fps pictures, the newest told a frame short of it.
            EXPECT_GE(start["queued"].get<double>(), 3) << starts.dump();
            EXPECT_GE(start["ahead"].get<double>(), 0.2) << starts.dump();
            EXPECT_LT(start["late"].get<double>(), 0) << starts.dump();
        }
    });
}

// H.264 + AAC, which the browser decodes, plays in the page's <video> element through hls.js; the
// item publishes the element's events, and pause, seek and rate from C++ reach it.
TEST_F(WindowCanvasPlayback, H264AndAACPlayInTheVideoElementAndFollowTheControlsFromCpp) {
    open(varnu::testing::hlsFlashAndBeep());
    const std::string video = "document.querySelector('[data-surface] video')";
    // The luma of the element's picture now (0 black ... 255 white), read back through a canvas.
    const std::string luma =
        "(()=>{const v=" + video +
        ";const c=document.createElement('canvas');c.width=v.videoWidth;c.height=v.videoHeight;"
        "const x=c.getContext('2d');x.drawImage(v,0,0);const d=x.getImageData(c.width>>1,c.height>>1,1,1).data;"
        "return d[0];})()";
    int endsBefore = 0;
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, video + "!==null&&" + stats() + ".mode==='video'", "the video element");
        if (!eventually([&] { return item->status() == AVPlayerItemStatus::readyToPlay; }, 20s)) {
            throw std::runtime_error("the item never became ready");
        }
        if (std::abs(CMTimeGetSeconds(item->duration()) - 6.0) > 0.2) throw std::runtime_error("wrong duration");
        onMain([&] { player->play(); });
        step(browser, video + ".currentTime>1.2", "the element playing");
        if (!eventually([&] { return now() > 1.0; }, 5s)) throw std::runtime_error("the item's time stood still");
        if (player->timeControlStatus() != AVPlayerTimeControlStatus::playing) {
            throw std::runtime_error("the item is not playing");
        }

        // A/V sync in the page: each flash as displayed against the nearest beep as heard. The
        // element's pictures are drawn by the browser's compositor: a flash shown more than 60 ms off
        // a second after the one before tells of a starved browser (a loaded machine), not of how
        // the element lines sound and picture up, and is not judged. The page sees the element's
        // pictures only at its own animation frames: a loaded machine holds its main thread past
        // some of them, the compositor shows every picture meanwhile, and a one-frame flash shown
        // then is never seen (on one loaded run the page saw 68 of the film's 150 pictures, and two
        // of its six flashes). So the film plays again from the start, after its end, until two
        // flashes were seen with their beeps: the pairs are counted, not the seconds of a pass.
        const std::string pairs =
            "(()=>{const s=" + stats() +
            ";return s.flashes.map((f,i)=>{if(f.media<=0.5)return null;const p=s.flashes[i-1];"
            "const steady=!!p&&Math.abs((f.shown-p.shown)-(f.media-p.media)*1000)<60;"
            "let best=null;for(const o of s.onsets){if(Math.abs(o-f.shown)<500&&(best===null||Math.abs(o-f.shown)<"
            "Math.abs(best-f.shown)))best=o;}return best===null?null:{offset:(best-f.shown)/1000,steady:steady};})"
            ".filter(d=>d!==null);})()";
        for (int pass = 1; pass < 8; ++pass) {
            step(browser, pairs + ".length>=2||" + video + ".ended", "two flashes with their beeps, or the end");
            if (browser.evaluate(pairs).size() >= 2) {
                if (pass > 1) std::printf("two flashes with their beeps seen in %d passes of the film\n", pass);
                break;
            }
            if (!eventually([&] { return ends.load() == pass; }, 10s)) throw std::runtime_error("the pass never ended");
            onMain([&] {
                player->seek(kCMTimeZero);
                player->play();
            });
            step(browser, "!" + video + ".ended&&!" + video + ".paused&&" + video + ".currentTime<1", "the film again");
        }
        step(browser, pairs + ".length>=2", "two flashes with their beeps");
        // A loaded machine holds the browser's sound output back now and then (its audio service
        // starved for a moment, once more than a report of the beeps long): the beeps heard before
        // count where they were heard, and the film goes on in sync.
        const std::string reported = stats() + ".onsetsReported";
        {
            const HeadlessChromium::AudioServiceHold held(browser);
            step(browser, "performance.now()-" + reported + ">300", "the sound output held");
        }
        const double released = browser.evaluateNumber("performance.now()");
        step(browser, reported + ">" + std::to_string(released), "a report of the beeps since");
        int judged = 0;
        for (const auto& d : browser.evaluate(pairs)) {
            const double offset = d["offset"].get<double>();
            if (!d["steady"].get<bool>()) {
                std::printf("A/V sync not judged (the browser drew late): %+.1f ms\n", offset * 1000);
                continue;
            }
            ++judged;
            std::printf("A/V sync (sound minus picture): %+.1f ms\n", offset * 1000);
            if (offset > 0.045 || offset < -0.125) {
                throw std::runtime_error("sound " + std::to_string(offset * 1000) + " ms from its picture " +
                                         browser.evaluate("JSON.stringify(" + stats() + ")").dump());
            }
        }
        if (judged == 0) std::printf("A/V sync not judged on this run: the browser never drew a flash on time\n");

        // Pause and seek from C++: known frames read back (frame 0 of a second white, the rest black).
        onMain([&] { player->pause(); });
        step(browser, video + ".paused", "the element paused");
        onMain([&] { player->seek(CMTimeMakeWithSeconds(2.5, 600), kCMTimeZero, kCMTimeZero); });
        step(browser, "Math.abs(" + video + ".currentTime-2.5)<0.05&&!" + video + ".seeking", "the seek to 2.5 s");
        step(browser, luma + "<60", "a black picture at 2.5 s");
        // (The segments' pictures start 21 ms late: the white picture of second 3 covers 3.02-3.06 s.)
        onMain([&] { player->seek(CMTimeMakeWithSeconds(3.04, 600), kCMTimeZero, kCMTimeZero); });
        step(browser, "Math.abs(" + video + ".currentTime-3.04)<0.01&&!" + video + ".seeking", "the seek to 3.04 s");
        step(browser, luma + ">180", "the white picture at 3.04 s");
        if (!eventually([&] { return std::abs(now() - 3.04) < 0.05; }, 5s)) throw std::runtime_error("the item's time");

        // Rate 2 from C++, then the end: one more than the passes above had (the page reported each
        // of their ends ahead of the seeks since, and the app hears a page's reports in order).
        endsBefore = ends.load();
        onMain([&] { player->setRate(2.0f); });
        step(browser, video + ".playbackRate===2&&!" + video + ".paused", "the element at rate 2");
        const double from = browser.evaluateNumber(video + ".currentTime");
        const auto wallFrom = std::chrono::steady_clock::now();
        step(browser, video + ".currentTime>" + std::to_string(from + 1.0), "time at rate 2");
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallFrom).count();
        if (wall > 0.8) throw std::runtime_error("1 s of media took " + std::to_string(wall) + " s at rate 2");
        if (!eventually([&] { return ends.load() == endsBefore + 1; }, 10s))
            throw std::runtime_error("the item never ended");
    });
    EXPECT_EQ(ends.load(), endsBefore + 1);
    EXPECT_EQ(player->rate(), 0.0f);
}

// What a failed item says, with the page's own words under it.
std::string failureOf(const AVPlayerItem& item) {
    const auto error = item.error();
    if (!error) return "no error";
    return error->localizedDescription +
           (error->underlyingError ? " (" + error->underlyingError->localizedDescription + ")" : std::string());
}

// The browser's sound output goes down mid-film (its audio service is killed, as a crash takes
// it): the element reports an error of its audio renderer, which the page recovers from, the film
// going on from where it stood, playing or paused as it was, and the item is not failed. The same
// error again soon after that recovery is the item's failure, as before.
TEST_F(WindowCanvasPlayback, TheFilmGoesOnWhenTheBrowsersSoundOutputGoesDown) {
    struct Case {
        const char* name;
        bool paused;     // the film is paused when its sound output goes
        bool lostAgain;  // and the output goes again once the film plays on
        // The app seeks to 12 s as the output goes, or just before while the element waits there
        // for data (the segments after the first are held back until the output went).
        enum class Seek { none, asTheOutputGoes, underWay } seek;
    };
    const Case cases[] = {
        {"playing", false, false, Case::Seek::none},
        {"paused", true, false, Case::Seek::none},
        {"lost again soon after", false, true, Case::Seek::none},
        {"a seek as the output goes", false, false, Case::Seek::asTheOutputGoes},
        {"a seek under way as the output goes", false, false, Case::Seek::underWay},
    };
    constexpr double kSeekTo = 12;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        if (player) player->replaceCurrentItem(nullptr);
        const auto presentation = varnu::testing::hlsH264AACTenSecondFragments();
        open(presentation);
        // Held: the segments after the first wait for `gate` (opened on every way out).
        const auto gate = std::make_shared<SegmentGate>();
        if (each.seek == Case::Seek::underWay) holdSegmentsAfterTheFirst(presentation, gate);
        const SegmentGate::Opens opens{gate};
        const std::string video = "document.querySelector('[data-surface] video')";
        const std::string recovered = "(" + stats() + ".rendererRecovered||0)";
        // (Not measure=sync: the page would lead the element's sound through its own audio context.)
        const std::string failure = walk(windowHost->url(), [&](HeadlessChromium& browser) {
            pressAndPlayInTheVideoElement(browser);
            if (each.paused) {
                onMain([&] { player->pause(); });
                step(browser, video + ".paused", "the element paused");
            }
            const auto soundGoes = [&] {
                if (!eventually([&] { return browser.killAudioService(); }, 10s))
                    throw std::runtime_error("the browser runs no audio service");
            };
            double at = browser.evaluateNumber(video + ".currentTime");
            // 1 once the seek completed, -1 once it was given up (which may come after this walk).
            const auto sought = std::make_shared<std::atomic<int>>(0);
            const auto seek = [&] {
                onMain([&] {
                    player->seek(CMTimeMakeWithSeconds(kSeekTo, 600), kCMTimeZero, kCMTimeZero,
                                 [sought](bool done) { *sought = done ? 1 : -1; });
                });
                at = kSeekTo;
            };
            if (each.seek == Case::Seek::underWay) {
                seek();
                step(browser, video + ".seeking&&Math.abs(" + video + ".currentTime-12)<0.1",
                     "the element waiting at 12 s");
            }
            soundGoes();
            if (each.seek == Case::Seek::asTheOutputGoes) seek();
            const auto failed = [&] { return item->status() == AVPlayerItemStatus::failed; };
            if (each.seek == Case::Seek::underWay) {
                eventually([&] { return failed() || browser.evaluateBool(stats() + ".rendererRecoveries===1"); }, 20s);
                gate->set(true);
            }
            eventually([&] { return failed() || browser.evaluateBool(recovered + "===1"); }, 20s);
            if (failed()) throw std::runtime_error("the item failed: " + failureOf(*item));
            step(browser, recovered + "===1", "the page recovering the element");
            if (each.paused) {
                if (!browser.evaluateBool(video + ".paused") ||
                    std::abs(browser.evaluateNumber(video + ".currentTime") - at) > 0.1)
                    throw std::runtime_error("the paused film did not stay where it stood");
                if (!eventually([&] { return std::abs(now() - at) < 0.1; }, 5s))
                    throw std::runtime_error("the item's time went to " + std::to_string(now()));
                onMain([&] { player->play(); });
            }
            step(browser, video + ".currentTime>" + std::to_string(at + 1.5) + "&&!" + video + ".paused",
                 "the element playing on past " + std::to_string(at));
            if (!eventually(
                    [&] {
                        return now() > at + 1.0 && player->timeControlStatus() == AVPlayerTimeControlStatus::playing;
                    },
                    10s))
                throw std::runtime_error("the item did not play on: at " + std::to_string(now()));
            if (failed()) throw std::runtime_error("the item failed: " + failureOf(*item));
            if (&each == &cases[0]) {
                std::printf("the film playing on after its sound output went: %s\n",
                            varnu::testing::page::screenshotInPassing(browser, "video-path-sound-output-lost")
                                .string()
                                .c_str());
            }
            if (each.seek != Case::Seek::none && !eventually([&] { return sought->load() != 0; }, 10s))
                throw std::runtime_error("the seek never completed");
            if (sought->load() == -1) throw std::runtime_error("the seek was given up");
            if (!each.lostAgain) return;
            soundGoes();
            if (!eventually(failed, 10s)) throw std::runtime_error("the sound output lost again did not fail the item");
        });
        ASSERT_EQ(failure, "");
        if (!each.lostAgain) {
            EXPECT_NE(item->status(), AVPlayerItemStatus::failed);
            continue;
        }
        ASSERT_TRUE(item->error());
        EXPECT_NE(item->error()->localizedDescription.find("媒体错误 3"), std::string::npos);
        ASSERT_TRUE(item->error()->underlyingError);
        EXPECT_NE(item->error()->underlyingError->localizedDescription.find("AUDIO_RENDERER_ERROR"), std::string::npos);
    }
}

// A recovery from the lost sound output that never completes (the element's new media source
// never gets the data it waits for) fails the item with the error it recovered from, once the
// page's bound for it has passed (1.5 s here, from the page's address); the item waited for ever.
TEST_F(WindowCanvasPlayback, ARecoveryFromTheLostSoundOutputThatNeverCompletesFailsTheItem) {
    const auto presentation = varnu::testing::hlsH264AACTenSecondFragments();
    open(presentation);
    const auto gate = std::make_shared<SegmentGate>();
    holdSegmentsAfterTheFirst(presentation, gate);
    const SegmentGate::Opens opens{gate};
    const std::string video = "document.querySelector('[data-surface] video')";
    const auto failed = [&] { return item->status() == AVPlayerItemStatus::failed; };
    const std::string failure = walk(windowHost->url() + "&recovery=1500", [&](HeadlessChromium& browser) {
        pressAndPlayInTheVideoElement(browser);
        // Where no data comes: the element waits at 12 s.
        onMain([&] { player->seek(CMTimeMakeWithSeconds(12, 600), kCMTimeZero, kCMTimeZero); });
        step(browser, video + ".seeking&&Math.abs(" + video + ".currentTime-12)<0.1", "the element waiting at 12 s");
        if (!eventually([&] { return browser.killAudioService(); }, 10s))
            throw std::runtime_error("the browser runs no audio service");
        step(browser, stats() + ".rendererRecoveries===1", "the page recovering the element");
        if (failed()) throw std::runtime_error("the item failed as the recovery began: " + failureOf(*item));
        if (!eventually(failed, 15s)) throw std::runtime_error("the item waited for ever");
        if (!browser.evaluateBool("(" + stats() + ".rendererRecoveryGivenUp||0)===1"))
            throw std::runtime_error("the item failed otherwise");
    });
    ASSERT_EQ(failure, "");
    ASSERT_TRUE(item->error());
    EXPECT_NE(item->error()->localizedDescription.find("媒体错误 3"), std::string::npos);
    ASSERT_TRUE(item->error()->underlyingError);
    EXPECT_NE(item->error()->underlyingError->localizedDescription.find("AUDIO_RENDERER_ERROR"), std::string::npos);
}

// A media playlist names no codecs (a remux session serves one for a film whose sound has no
// language tag): the app reads the codecs of its init segment and hands them over with the load,
// the page asks the browser about those, and H.264 + AAC plays in the <video> element.
TEST_F(WindowCanvasPlayback, AMediaPlaylistOfH264AndAACPlaysInTheVideoElementByTheCodecsOfItsMedia) {
    auto presentation = varnu::testing::hlsH264AACFragmented();
    presentation.master = presentation.media;
    open(presentation);
    const std::string video = "document.querySelector('[data-surface] video')";
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, "!!" + stats() + ".decision", "the page's decision");
        const auto decision = browser.evaluate(stats() + ".decision");
        std::printf("decision: %s\n", decision.dump().c_str());
        if (decision.value("supported", false) != true || decision.value("source", "") != "media" ||
            decision["codecs"] != nlohmann::json::array({"avc1.64001e,mp4a.40.2"})) {
            throw std::runtime_error("the page did not judge the media's codecs: " + decision.dump());
        }
        step(browser, video + "!==null&&" + stats() + ".mode==='video'", "the video element");
        if (!eventually([&] { return item->status() == AVPlayerItemStatus::readyToPlay; }, 20s)) {
            throw std::runtime_error("the item never became ready");
        }
        onMain([&] { player->play(); });
        // Frames advance in the element, decoded by the browser.
        step(browser, video + ".currentTime>1.5&&" + video + ".getVideoPlaybackQuality().totalVideoFrames>25",
             "the element's frames advancing");
        if (!eventually([&] { return now() > 1.0; }, 5s)) throw std::runtime_error("the item's time stood still");
    });
    // Nothing was decoded in C++: the window's sinks sent no picture.
    EXPECT_EQ(surfaces->counts(surface).sent, 0);
}

// On the <video> path the page reads neither the master nor the media playlist of its one variant
// (the app's load brings both as its codec probe read them; the page judges the codecs from the
// master and hands both to hls.js) and fetches the initialization segment and the first segment
// while hls.js starts, each once. A first segment the server refuses is asked for again, by hls.js
// itself, and the film plays.
TEST_F(WindowCanvasPlayback, ThePageFetchesTheVideoElementsFirstFilesOnceAndARefusedOneAgain) {
    const auto presentation = varnu::testing::hlsH264AACFragmented();
    open(presentation);
    const std::string playlist = readTextFile(presentation.directory / presentation.media);
    std::string first;
    {
        std::istringstream lines(playlist);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#') {
                first = line;
                break;
            }
    }
    ASSERT_FALSE(first.empty());
    // The page's requests (the app reads the playlists too, for the player item): by the browser's
    // user agent.
    const auto fromPage = [](const LoopbackRequest& r) {
        return r.header("User-Agent").value_or("").find("Chrome") != std::string::npos;
    };
    auto refused = std::make_shared<std::atomic<int>>(0);
    const auto dir = presentation.directory;
    server.setFallback([dir, first, fromPage, refused](const LoopbackRequest& request) {
        if (request.path == "/hls/" + first && fromPage(request) && refused->fetch_add(1) == 0)
            return LoopbackResponse::text(503, "busy");
        const auto file = dir / request.path.substr(std::string("/hls/").size());
        if (request.path.rfind("/hls/", 0) != 0 || request.path.find("..") != std::string::npos ||
            !std::filesystem::exists(file))
            return LoopbackResponse::text(404, "not found");
        const std::string type = file.extension() == ".m3u8" ? "application/vnd.apple.mpegurl" : "video/mp4";
        return LoopbackResponse::ranged(request, readTextFile(file), type).header("Access-Control-Allow-Origin", "*");
    });
    pressAndPlayInTheVideoElement();
    const auto pageRequests = [&](const std::string& name) {
        const auto all = server.requestsFor("/hls/" + name);
        return std::count_if(all.begin(), all.end(), fromPage);
    };
    EXPECT_EQ(pageRequests(presentation.master), 0);
    EXPECT_EQ(pageRequests(presentation.media), 0);
    EXPECT_EQ(pageRequests("init.mp4"), 1);
    EXPECT_EQ(pageRequests(first), 2);
}

// An asset that holds its playlists' bodies (the engine's loopback server hands them over) is loaded
// from them: the app's codec probe reads neither playlist from the origin (it read both before the
// load), the page reads neither (its load brings both), and the film plays.
TEST_F(WindowCanvasPlayback, AnAssetHoldingItsPlaylistsIsLoadedWithoutReadingThemForThePage) {
    const auto presentation = varnu::testing::hlsH264AACFragmented();
    serve(server, presentation);
    const auto master = server.url("/hls/" + presentation.master);
    AVURLAsset::Options options;
    options.knownBodies[master] = readTextFile(presentation.directory / presentation.master);
    options.knownBodies[server.url("/hls/" + presentation.media)] = readTextFile(presentation.directory /
                                                                                 presentation.media);
    item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(master), options));
    player = AVPlayer::make(item);
    layer = AVPlayerLayer::make(player);
    surface = surfaces->surfaceName(*layer);
    ASSERT_FALSE(surface.empty());
    screen->surface = surface;
    mainExecutor().runUntilIdle();
    pressAndPlayInTheVideoElement();
    const auto requestsFor = [&](const std::string& name, bool page) {
        const auto all = server.requestsFor("/hls/" + name);
        return std::count_if(all.begin(), all.end(), [page](const LoopbackRequest& r) {
            return (r.header("User-Agent").value_or("").find("Chrome") != std::string::npos) == page;
        });
    };
    for (const bool page : {true, false}) {
        EXPECT_EQ(requestsFor(presentation.master, page), 0) << page;
        EXPECT_EQ(requestsFor(presentation.media, page), 0) << page;
    }
    EXPECT_EQ(requestsFor("init.mp4", true), 1);
}

// Once hls.js has taken the first segment the page fetched ahead, the main track's next fragment
// waits for the element's first picture (fetched at once, its body was read and parsed on the
// page's main thread while the element decoded that picture): it is asked for once the picture is
// shown (or the element waits for data), once each, and the film plays on through the segments.
TEST_F(WindowCanvasPlayback, TheNextFragmentOnTheVideoElementIsAskedForOnceTheFirstPictureIsShown) {
    const auto presentation = varnu::testing::hlsH264AACFragmented();
    open(presentation);
    const std::string video = "document.querySelector('[data-surface] video')";
    nlohmann::json marks, asked;
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        onMain([&] { player->play(); });
        step(browser, video + "!==null&&" + stats() + ".mode==='video'", "the video element");
        step(browser, video + ".currentTime>2.5", "the element playing into its third segment");
        marks = browser.evaluate("JSON.parse(JSON.stringify(" + stats() + ".marks))");
        // When the page's own request for the second segment began (hls.js's, on the page's clock,
        // the clock of the first picture's mark).
        asked = browser.evaluate(
            "performance.getEntriesByType('resource').filter(e=>e.name.indexOf('/seg001.m4s')>=0)"
            ".map(e=>e.startTime)");
    });
    std::printf("the <video> surface's marks: %s; the second segment asked for at %s\n", marks.dump().c_str(),
                asked.dump().c_str());
    ASSERT_TRUE(marks.contains("frame")) << marks.dump();
    ASSERT_EQ(asked.size(), 1u) << asked.dump();
    // Let go by the first picture, or by the element waiting for data once the first segment was in
    // (held from hls.js's ask, or let go before it: a loaded page showed the picture first).
    const std::string why = marks.value("nextGoneFor", "");
    ASSERT_TRUE(why == "picture" || why == "waiting") << marks.dump();
    if (why == "picture") {
        EXPECT_GE(asked[0].get<double>(), marks["frame"].get<double>());
    } else {
        EXPECT_GE(asked[0].get<double>(), marks["buffered"].get<double>());
    }
    // Each of the first three segments asked for once by the page (none again for having waited).
    const auto fromPage = [](const LoopbackRequest& r) {
        return r.header("User-Agent").value_or("").find("Chrome") != std::string::npos;
    };
    for (const char* name : {"seg000.m4s", "seg001.m4s", "seg002.m4s"}) {
        const auto all = server.requestsFor("/hls/" + std::string(name));
        EXPECT_EQ(std::count_if(all.begin(), all.end(), fromPage), 1) << name;
    }
}

// The film's pictures start 80 ms after its time 0 (B-frames), and it is played before anything is
// buffered (as the player screen does): the element starts at the first picture and hls.js never
// skips a hole (the element, left at 0, waited there, and hls.js's seek over the hole, to 100 ms
// past it, held the first picture back on a busy page).
TEST_F(WindowCanvasPlayback, AVideoElementSurfaceStartsAtItsFirstPicture) {
    open(varnu::testing::hlsH264AACFragmented());
    const std::string video = "document.querySelector('[data-surface] video')";
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        onMain([&] { player->play(); });
        step(browser, video + "!==null&&" + stats() + ".mode==='video'", "the video element");
        step(browser, video + ".currentTime>1", "the element playing");
        const auto seen = browser.evaluate(
            "(()=>{const s=" + stats() +
            ";return {startedAt:s.startedAt===undefined?-1:s.startedAt,holes:s.holesSkipped||0};})()");
        std::printf("the <video> surface: %s\n", seen.dump().c_str());
        const double startedAt = seen["startedAt"].get<double>();
        if (startedAt < 0.04 || startedAt > 0.2) throw std::runtime_error("not started at the first picture");
        if (seen["holes"].get<int>() != 0) throw std::runtime_error("hls.js skipped a hole");
    });
}

// A seek to where the paused element stands (the app's time is the one the element told it): it
// lands at once, answered as the element's own seek is, and the element does not seek, so it never
// falls back to "metadata only" (a loaded machine's animation frame saw that, the frame a switch's
// commit showed the new film). A seek elsewhere still moves it.
TEST_F(WindowCanvasPlayback, ASeekToWhereTheVideoElementStandsLandsWithoutMovingIt) {
    open(varnu::testing::hlsH264AACFragmented());
    const std::string video = "document.querySelector('[data-surface] video')";
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        onMain([&] { player->play(); });
        step(browser, video + "!==null&&" + stats() + ".mode==='video'", "the video element");
        step(browser, video + ".currentTime>1", "the element playing");
        onMain([&] { player->pause(); });
        step(browser, video + ".paused&&" + video + ".readyState>=3", "the element paused");
        const double stands = browser.evaluateNumber(video + ".currentTime");
        if (!eventually([&] { return std::abs(CMTimeGetSeconds(item->currentTime()) - stands) < 0.001; }, 10s))
            throw std::runtime_error("the item's time never came to the element's " + std::to_string(stands));
        // Every frame from here on: the element's readiness, and the seeks it makes.
        browser.evaluate("(()=>{const v=" + video +
                         ";window.__inPlace={least:v.readyState,seeks:0,frames:0};v.addEventListener('seeking',()=>"
                         "++window.__inPlace.seeks);const f=()=>{const p=window.__inPlace;++p.frames;p.least="
                         "Math.min(p.least,v.readyState);if(!p.done)requestAnimationFrame(f);};"
                         "requestAnimationFrame(f);return true;})()");
        for (const bool inPlace : {true, false}) {
            const double to = inPlace ? CMTimeGetSeconds(item->currentTime()) : 0.5;
            std::atomic<int> landed{-1};
            onMain([&] {
                player->seek(CMTimeMakeWithSeconds(to, 600), kCMTimeZero, kCMTimeZero,
                             [&](bool done) { landed = done ? 1 : 0; });
            });
            const std::string what = inPlace ? "the seek to where the element stands" : "the seek to 0.5 s";
            if (!eventually([&] { return landed.load() != -1; }, 20s)) throw std::runtime_error(what + " never landed");
            if (landed.load() != 1) throw std::runtime_error(what + " did not land");
            if (inPlace) {
                // A few frames more, then what the element did meanwhile.
                const double frames = browser.evaluateNumber("window.__inPlace.frames");
                step(browser, "window.__inPlace.frames>" + std::to_string(frames + 6), "some frames after the seek");
                const auto seen = browser.evaluate("window.__inPlace");
                std::printf("%s: %s\n", what.c_str(), seen.dump().c_str());
                if (seen["seeks"].get<int>() != 0 || seen["least"].get<int>() < 3)
                    throw std::runtime_error(what + " moved the element: " + seen.dump());
                if (std::abs(browser.evaluateNumber(video + ".currentTime") - stands) > 0.001)
                    throw std::runtime_error(what + " left the element elsewhere");
            } else {
                step(browser, "window.__inPlace.seeks===1&&Math.abs(" + video + ".currentTime-0.5)<0.1",
                     "the element at 0.5 s");
            }
        }
        browser.evaluate("window.__inPlace.done=true");
    });
}

// The page names in each report of its element's clock (and in a play's refusal) the last play or
// pause it applied, so that the app tells what the element said before a press from what it says
// since: presses, pause, play and pause, one after another, leave the film paused, and the item's
// player says so. (The play a pause broke off is refused by the browser: taken, that refusal, which
// the page reports after the element's pause, left the player waiting to play.)
TEST_F(WindowCanvasPlayback, PressesOneAfterAnotherLeaveThePlayerWhereTheLastOneLeavesTheElement) {
    open(varnu::testing::hlsH264AACFragmented());
    const std::string video = "document.querySelector('[data-surface] video')";
    browse([&](HeadlessChromium& browser) {
        pressAndPlayInTheVideoElement(browser);
        const auto before = browser.evaluate(stats() + ".rateCmd");
        if (!before.is_number_unsigned()) throw std::runtime_error("the page applied no numbered play");
        onMain([&] {
            player->pause();
            player->play();
            player->pause();
        });
        // The page applied the three, its element told of its pause, and the app has every report.
        step(browser,
             stats() + ".rateCmd===" + std::to_string(before.get<std::uint64_t>() + 3) + "&&" + video + ".paused&&" +
                 stats() + ".lastEvent==='pause'&&window.varnuMedia.unreported===0",
             "the last press applied and told");
        const double stands = browser.evaluateNumber(video + ".currentTime");
        if (!eventually([&] { return std::abs(CMTimeGetSeconds(item->currentTime()) - stands) < 0.001; }, 10s))
            throw std::runtime_error("the item's time never came to the element's " + std::to_string(stands));
    });
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::paused)
        << "waiting for: " << player->reasonForWaitingToPlay().value_or("-");
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_EQ(item->timebase()->rate(), 0.0);
}

// Where the item before was sought to is not the next item's: after an item sought into its middle,
// the next one, played from its beginning on the same surface, starts at its first picture too
// (with the seek of the one before left standing, it started at 0 and waited at the hole).
TEST_F(WindowCanvasPlayback, TheNextItemOnTheVideoElementStartsAtItsFirstPictureAfterASeekOfTheOneBefore) {
    const auto presentation = varnu::testing::hlsH264AACFragmented();
    open(presentation);
    const std::string video = "document.querySelector('[data-surface] video')";
    const std::string seen = "(()=>{const s=" + stats() +
                             ";return {startedAt:s.startedAt===undefined?-1:s.startedAt,holes:s.holesSkipped||0,"
                             "answered:s.answered};})()";
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        onMain([&] { player->play(); });
        step(browser, video + "!==null&&" + stats() + ".mode==='video'&&" + video + ".currentTime>0.5",
             "the element playing");
        onMain([&] { player->seek(CMTimeMakeWithSeconds(2.0, 600), kCMTimeZero, kCMTimeZero); });
        step(browser, video + ".currentTime>2.2", "the element past the seek");
        const auto before = browser.evaluate(seen);
        onMain([&] {
            item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(server.url("/hls/" + presentation.master))));
            player->replaceCurrentItem(item);
            player->play();
        });
        step(browser,
             stats() + ".answered>" + before["answered"].dump() + "&&" + stats() + ".mode==='video'&&" + video + "&&" +
                 video + ".currentTime>1",
             "the next item playing");
        const auto after = browser.evaluate(seen);
        std::printf("the next item's start: %s\n", after.dump().c_str());
        const double startedAt = after["startedAt"].get<double>();
        if (startedAt < 0.04 || startedAt > 0.2) throw std::runtime_error("not started at the first picture");
        if (after["holes"] != before["holes"]) throw std::runtime_error("hls.js skipped a hole");
    });
}

// A media playlist of HEVC Main 10 and E-AC-3, which Chromium on Linux does not decode: the page is
// told its media's codecs, the browser says no, and the app decodes for the canvas.
TEST_F(WindowCanvasPlayback, AMediaPlaylistOfHEVC10StillPlaysOnTheCanvas) {
    auto presentation = varnu::testing::hlsHEVC10EAC3Colours();
    presentation.master = presentation.media;
    open(presentation);
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, stats() + ".mode==='canvas'&&!!" + stats() + ".decision", "the canvas path");
        const auto decision = browser.evaluate(stats() + ".decision");
        std::printf("decision: %s\n", decision.dump().c_str());
        const std::regex hevcAndEAC3(R"(^hvc1\.2\.4\.L[0-9]+(\.[0-9A-F]{2})*,ec-3$)");
        if (decision.value("supported", true) != false || decision.value("source", "") != "media" ||
            !decision["codecs"].is_array() || decision["codecs"].size() != 1 ||
            !std::regex_match(decision["codecs"][0].get<std::string>(), hevcAndEAC3)) {
            throw std::runtime_error("the page did not judge the media's codecs: " + decision.dump());
        }
        onMain([&] { player->play(); });
        step(browser, stats() + ".drawn>5&&" + stats() + ".lastPts>0.3", "pictures drawn");
    });
    EXPECT_GT(surfaces->counts(surface).sent, 5);
}

// On the <video> path hls.js's audio and subtitle renditions are the item's selection groups; a
// choice made on the item switches hls.js's track, and the selection follows what hls.js took.
TEST_F(WindowCanvasPlayback, AnAssetWithAHeaderFieldAndNoPageRoutePlaysOnTheCanvas) {
    // The page cannot send the asset's header field: with no page route it cannot read the playlist,
    // and the app decodes the item, sending the field itself.
    const auto presentation = varnu::testing::hlsH264AAC();
    const auto dir = presentation.directory;
    server.setFallback([dir](const LoopbackRequest& request) {
        if (request.header("X-Emby-Token") != std::optional<std::string>("secret-token"))
            return LoopbackResponse::text(401, "who are you").header("Access-Control-Allow-Origin", "*");
        const auto file = dir / request.path.substr(std::min<std::size_t>(request.path.size(), 5));
        if (request.path.rfind("/hls/", 0) != 0 || request.path.find("..") != std::string::npos ||
            !std::filesystem::exists(file))
            return LoopbackResponse::text(404, "not found");
        const std::string type = file.extension() == ".m3u8" ? "application/vnd.apple.mpegurl" : "video/mp2t";
        return LoopbackResponse::ranged(request, readTextFile(file), type).header("Access-Control-Allow-Origin", "*");
    });
    item = AVPlayerItem::make(
        AVURLAsset::make(*URL::parse(server.url("/hls/master.m3u8")), {{{"X-Emby-Token", "secret-token"}}}));
    player = AVPlayer::make(item);
    layer = AVPlayerLayer::make(player);
    surface = surfaces->surfaceName(*layer);
    ASSERT_FALSE(surface.empty());
    screen->surface = surface;
    mainExecutor().runUntilIdle();
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, stats() + ".mode==='canvas'", "the canvas path");
        onMain([&] { player->play(); });
        step(browser, stats() + ".drawn>5", "pictures drawn");
    });
    int withField = 0;
    for (const auto& request : server.requests()) {
        if (request.header("X-Emby-Token")) ++withField;
    }
    EXPECT_GE(withField, 3) << "the app's own requests carry the field";
}

TEST_F(WindowCanvasPlayback, RenditionsOfTheVideoElementAreTheItemsSelectionGroups) {
    open(hlsWithRenditions());
    const std::string tracks = stats() + ".tracks";
    const std::string video = "document.querySelector('[data-surface] video')";
    auto selected = [&](std::string_view characteristic) -> std::string {
        const auto group = item->mediaSelectionGroup(characteristic);
        if (!group) return "(no group)";
        const auto option = item->currentMediaSelection().selectedMediaOptionInMediaSelectionGroup(*group);
        return option ? option->identifier : "(none)";
    };
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, video + "!==null&&" + stats() + ".mode==='video'", "the video element");
        if (!eventually([&] { return item->status() == AVPlayerItemStatus::readyToPlay; }, 20s)) {
            throw std::runtime_error("the item never became ready");
        }
        step(browser, tracks + "&&" + tracks + ".audio.length===2&&" + tracks + ".subtitles.length===1",
             "the track lists");
        if (!eventually([&] { return selected(AVMediaCharacteristicAudible) == "AUDIO/aud/Low"; }, 10s)) {
            throw std::runtime_error("audible selection: " + selected(AVMediaCharacteristicAudible));
        }
        const auto audible = *item->mediaSelectionGroup(AVMediaCharacteristicAudible);
        const auto legible = item->mediaSelectionGroup(AVMediaCharacteristicLegible);
        if (!legible || legible->options.size() != 1 || !legible->allowsEmptySelection) {
            throw std::runtime_error("no legible group");
        }
        if (audible.options.size() != 2 || audible.options[1].displayName != "High" ||
            audible.options[1].extendedLanguageTag != "de" || !audible.defaultOption ||
            audible.defaultOption->identifier != "AUDIO/aud/Low") {
            throw std::runtime_error("the audible group is not the playlist's");
        }
        if (selected(AVMediaCharacteristicLegible) != "(none)") throw std::runtime_error("subtitles on by themselves");
        onMain([&] { player->play(); });
        step(browser, video + ".currentTime>0.5", "the element playing");

        // The other sound: hls.js switches and fetches the 880 Hz rendition.
        onMain([&] { item->selectMediaOption(audible.options[1], audible); });
        step(browser, tracks + ".audioTrack===1", "hls.js on the second audio track");
        if (!eventually([&] { return selected(AVMediaCharacteristicAudible) == "AUDIO/aud/High"; }, 10s)) {
            throw std::runtime_error("the selection did not follow: " + selected(AVMediaCharacteristicAudible));
        }
        if (!eventually(
                [&] {
                    for (const auto& r : server.requests()) {
                        if (r.path.rfind("/hls/high", 0) == 0 && r.path.ends_with(".ts")) return true;
                    }
                    return false;
                },
                10s)) {
            throw std::runtime_error("the 880 Hz rendition was never fetched");
        }

        // Subtitles on: the cue shows in the element's text track; then off again.
        onMain([&] { item->selectMediaOption(legible->options[0], *legible); });
        step(browser,
             "Array.from(" + video +
                 ".textTracks).some(t=>t.mode==='showing'&&t.cues&&Array.from(t.cues).some(c=>c.text.includes('Hello'))"
                 ")",
             "the subtitle cue showing");
        if (!eventually([&] { return selected(AVMediaCharacteristicLegible) == "SUBTITLES/subs/English"; }, 10s)) {
            throw std::runtime_error("legible selection: " + selected(AVMediaCharacteristicLegible));
        }
        onMain([&] { item->selectMediaOption(std::nullopt, *legible); });
        step(browser, tracks + ".subtitleTrack===-1", "hls.js without subtitles");
        if (!eventually([&] { return selected(AVMediaCharacteristicLegible) == "(none)"; }, 10s)) {
            throw std::runtime_error("subtitles still selected: " + selected(AVMediaCharacteristicLegible));
        }
        // An option of another item's group goes nowhere.
        AVMediaSelectionGroup foreign = audible;
        foreign.options[0].identifier = "AUDIO/other/Low";
        onMain([&] { item->selectMediaOption(foreign.options[0], foreign); });
        if (browser.evaluateNumber(tracks + ".audioTrack") != 1) throw std::runtime_error("a foreign option switched");
    });
}

TEST_F(WindowCanvasPlayback, PictureInPictureOfTheVideoElement) {
    open(varnu::testing::hlsFlashAndBeep());
    checkPictureInPicture("video");
}

TEST_F(WindowCanvasPlayback, PictureInPictureOfTheCanvasThroughItsStream) {
    open(varnu::testing::hlsHEVC10EAC3Colours());
    checkPictureInPicture("canvas");
}

// A page closed mid-play: delivery stops and the item waits, stalled, without failing; a page
// opened later takes the surface over and playback goes on there.
TEST_F(WindowCanvasPlayback, APageClosedMidPlayStallsTheItemAndALaterPageTakesOver) {
    // Forty seconds of film: it plays on while the third page opens and while the second takes it
    // back, which on a loaded machine took longer than the six seconds of the colours' film had
    // left (it ended before the third page, or the second again, drew a picture).
    open(varnu::testing::hlsHEVC10EAC3Lasting(40));
    std::atomic<int> stalls{0};
    auto stallObservation = observeMediaNotification(AVPlayerItemPlaybackStalledNotification, item.get(), nullptr,
                                                     [&](const Notification&) { ++stalls; });
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, "window.varnuMedia.audio.state==='running'", "the page's audio running");
        onMain([&] { player->play(); });
        step(browser, stats() + ".lastPts>1.0", "pictures drawn");
    });
    // The browser is gone.
    ASSERT_TRUE(eventually([&] { return !surfaces->isAttached(surface); }, 10s, [] { mainExecutor().runUntilIdle(); }));
    // (Under load the first page may already have stalled the item once and it played on: the state
    // after the page went is what counts.)
    ASSERT_TRUE(eventually(
        [&] {
            return stalls.load() >= 1 &&
                   player->timeControlStatus() == AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate;
        },
        10s, [] { mainExecutor().runUntilIdle(); }))
        << stalls.load() << " stalls, time control status " << static_cast<int>(player->timeControlStatus())
        << ", the item at " << now() << " s, rate " << item->timebase()->rate();
    EXPECT_NE(item->status(), AVPlayerItemStatus::failed);
    const auto sentBefore = surfaces->counts(surface).sent;
    const double heldAt = now();

    // A second window takes the surface over: pictures flow again from where the item stood.
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, stats() + ".drawn>10&&" + stats() + ".lastPts>" + std::to_string(heldAt + 0.5),
             "pictures in the second page");
        // A third window opened beside it takes the film on, and the second gives it up; once the
        // third closes, the film comes back to the second with its sound, with no press there.
        double leftAt = 0;
        const std::string reopened = "(window.varnuMedia.channelsReopened||0)";
        const double pressedFor = browser.evaluateNumber(reopened);
        const std::string elsewhere = "document.querySelector('[data-surface] .surface-elsewhere')";
        {
            HeadlessChromium third(480, 600);
            third.open(windowHost->url() + "&measure=sync");
            step(third, "!!window.varnuMedia&&!!" + stats() + "&&" + stats() + ".drawn>2",
                 "pictures in the third page");
            step(browser, stats() + ".displaced>=1&&!" + stats() + ".attached&&" + elsewhere + "!==null",
                 "the second page gave the film up and says where it plays");
            const double channels = browser.evaluateNumber("window.varnuMedia.audio.channels");
            step(browser, "window.varnuMedia.audio.channels===" + std::to_string(static_cast<int>(channels)),
                 "the second page's sound given up");
            leftAt = third.evaluateNumber(stats() + ".lastPts");
        }
        step(browser,
             stats() + ".attached&&window.varnuMedia.audio.channels>=2&&" + stats() + ".lastPts>" +
                 std::to_string(leftAt + 0.1),
             "the film back in the second page, drawn on from where the third left it");
        step(browser, elsewhere + "===null", "the notice gone with the film back");
        if (browser.evaluateNumber(reopened) != pressedFor)
            throw std::runtime_error("the second page took the film back at a press");
    });
    EXPECT_GT(surfaces->counts(surface).sent, sentBefore);
}

// The item's time read every 20 ms of the system clock while this lives: at its worst, how far it
// stepped back between two readings, and how far it went on ahead of the time that went by.
class ItemTimeSteps {
public:
    explicit ItemTimeSteps(std::shared_ptr<CMTimebase> timebase) : state_(std::make_shared<State>()) {
        state_->timebase = std::move(timebase);
        std::lock_guard guard(state_->lock);
        arm(state_);
    }
    ~ItemTimeSteps() {
        std::lock_guard guard(state_->lock);
        state_->stopped = true;
        systemClock().cancelTimer(state_->timer);
    }
    struct Worst {
        double back = 0, ahead = 0;      // seconds
        double backAt = 0, aheadAt = 0;  // the item's time then
        int readings = 0;
    };
    Worst worst() const {
        std::lock_guard guard(state_->lock);
        return state_->worst;
    }

private:
    struct State {
        mutable std::mutex lock;
        std::shared_ptr<CMTimebase> timebase;
        bool stopped = false;
        Clock::TimerID timer = 0;
        std::optional<std::pair<Clock::Duration, double>> last;  // when (the system clock's), the time
        Worst worst;
    };
    // Under the state's lock.
    static void arm(const std::shared_ptr<State>& state) {
        state->timer = systemClock().schedule(systemClock().deadlineAfter(20ms), [state] { read(state); });
    }
    static void read(const std::shared_ptr<State>& state) {
        std::lock_guard guard(state->lock);
        if (state->stopped) return;
        const auto at = systemClock().continuous();
        const CMTimebase::Reading reading = state->timebase->read();
        const double time = CMTimeGetSeconds(reading.time);
        if (state->last) {
            const double went = std::chrono::duration<double>(at - state->last->first).count();
            const double moved = time - state->last->second;
            const double rate = std::max(1.0, std::fabs(reading.rate));
            Worst& w = state->worst;
            if (-moved > w.back) {
                w.back = -moved;
                w.backAt = time;
            }
            if (moved - went * rate > w.ahead) {
                w.ahead = moved - went * rate;
                w.aheadAt = time;
            }
        }
        state->last.emplace(at, time);
        ++state->worst.readings;
        arm(state);
    }
    const std::shared_ptr<State> state_;
};

// The sound (and the film) handed from one page to another, whose clock began seconds after the
// first page's, and back: the item's time goes on without a step either way, and each page plays
// the film where the app has it (its timelines in that page's own clock's terms). The app once
// followed the new page's clock as a jump of its own: the item's time stepped back by seconds as
// the second window took the sound, and skipped as many ahead when the first took it back.
TEST_F(WindowCanvasPlayback, TheSoundHandedToAnotherPageGoesOnWithoutAJumpOfTheFilm) {
    open(varnu::testing::hlsHEVC10EAC3Lasting(40));
    const ItemTimeSteps steps(item->timebase());
    // Where the page plays the film now, by its timeline on its own clock, against the item's time
    // read just before and after (seconds the page stands ahead of the item at most; negative:
    // behind).
    const auto pageAgainstItem = [&](HeadlessChromium& page) {
        const double before = CMTimeGetSeconds(item->currentTime());
        const double there = page.evaluateNumber("(()=>{const t=" + stats() +
                                                 ".timeline;const c=window.varnuMedia.clock();"
                                                 "return t.rate>0?t.m0+t.rate*(Math.max(c,t.s0)-t.s0):t.m0;})()");
        const double after = CMTimeGetSeconds(item->currentTime());
        return there > after ? there - after : there < before ? there - before : 0.0;
    };
    const auto playsWhereTheItemIs = [&](HeadlessChromium& page, const std::string& which) {
        // (Right after a page takes the sound its first timelines are in the other page's terms,
        // until its first report of its clock reaches the app.)
        double off = 0;
        if (!eventually([&] { return std::fabs(off = pageAgainstItem(page)) < 0.25; }, 5s))
            throw std::runtime_error(which + " plays the film " + std::to_string(off) + " s from the item's time");
    };
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, "window.varnuMedia.audio.state==='running'", "the page's audio running");
        onMain([&] { player->play(); });
        // The first page's clock, from its own start, well ahead of a page opened from here on.
        step(browser, stats() + ".lastPts>1.0&&window.varnuMedia.clock()>3", "pictures drawn");
        playsWhereTheItemIs(browser, "the first page");
        double leftAt = 0;
        {
            HeadlessChromium second(480, 600);
            second.open(windowHost->url() + "&measure=sync");
            step(second, "!!window.varnuMedia&&!!" + stats() + "&&" + stats() + ".drawn>2",
                 "pictures in the second page");
            step(browser, "!" + stats() + ".attached", "the first page gave the film up");
            // A person there, so that its sound plays.
            second.click("[data-surface]");
            step(second, "window.varnuMedia.audio.state==='running'", "the second page's audio running");
            const double apart = browser.evaluateNumber("window.varnuMedia.clock()") -
                                 second.evaluateNumber("window.varnuMedia.clock()");
            if (apart < 2)
                throw std::runtime_error("the pages' clocks stand only " + std::to_string(apart) + " s apart");
            const double drawn = second.evaluateNumber(stats() + ".lastPts");
            step(second, stats() + ".lastPts>" + std::to_string(drawn + 0.5), "the film going on in the second page");
            playsWhereTheItemIs(second, "the second page");
            leftAt = second.evaluateNumber(stats() + ".lastPts");
        }
        // The second closed: the film and its sound back in the first, from where the second left it.
        step(browser,
             stats() + ".attached&&window.varnuMedia.audio.channels>=2&&" + stats() + ".lastPts>" +
                 std::to_string(leftAt + 0.5),
             "the film back in the first page");
        playsWhereTheItemIs(browser, "the first page again");
    });
    const auto worst = steps.worst();
    std::printf("the item's time at its worst over %d readings: %.3f s back (at %.3f s), %.3f s ahead (at %.3f s)\n",
                worst.readings, worst.back, worst.backAt, worst.ahead, worst.aheadAt);
    EXPECT_LT(worst.back, 0.1) << "the item's time stepped back at " << worst.backAt << " s";
    EXPECT_LT(worst.ahead, 0.3) << "the item's time skipped ahead at " << worst.aheadAt << " s";
}

// The page's clock runs on through a suspension of its audio context and a resume whose first
// stamps are still the ones from before the suspension (a context reads "running" before it has
// played a quantum again), and when the context's time begins again at 0 while the film plays
// (Chromium's context does so when its sound output, lost again while it was resumed, comes back),
// and through resumes whose context plays its first quantum only some time after it reads
// "running" (its time standing till then; a context started anew when the browser's audio service
// comes back, on a loaded machine): the clock neither stands still nor steps back, so the app's
// clock (which follows the page's) does not either (it followed the page back, and the film stepped
// back by seconds; by what such resumes had taken from the page's clock, 0.3 s over the resumes of
// a sound output that stayed away).
TEST_F(WindowCanvasPlayback, ThePageClockRunsOnThroughASuspensionAndAResumeWithStaleStamps) {
    open(varnu::testing::hlsHEVC10EAC3Colours());
    browse([&](HeadlessChromium& browser) {
        // The context's stamps, as the page reads them: after a resume, for a while, the last one
        // from before the suspension. The page's clock against the performance clock is sampled
        // every 20 ms from here on.
        browser.evaluate(R"((function(){
  const real = AudioContext.prototype.getOutputTimestamp;
  let held = null, holdUntil = 0;
  window.testBack = 0;
  AudioContext.prototype.getOutputTimestamp = function () {
    window.testContext = this;
    const real_ = real.call(this);
    window.testReal = real_.contextTime;
    const stamp = real_.performanceTime ? {contextTime: real_.contextTime - window.testBack, performanceTime: real_.performanceTime} : real_;
    if (held && performance.now() < holdUntil) return held;
    if (this.state === 'running') window.testLastStamp = {contextTime: stamp.contextTime, performanceTime: stamp.performanceTime};
    return stamp;
  };
  window.testHoldStamps = function (ms) { held = window.testLastStamp; holdUntil = performance.now() + ms; };
  // A context whose time begins `ms` after it reads "running": no stamp till then (as a context
  // that has played no quantum answers), its time standing where it was.
  const time = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'currentTime').get;
  let lateUntil = 0, stoodAt = 0;
  Object.defineProperty(BaseAudioContext.prototype, 'currentTime', {configurable: true, get: function () {
    return performance.now() < lateUntil ? stoodAt : time.call(this);
  }});
  const stamped = AudioContext.prototype.getOutputTimestamp;
  AudioContext.prototype.getOutputTimestamp = function () {
    return performance.now() < lateUntil ? {contextTime: 0, performanceTime: 0} : stamped.call(this);
  };
  window.testStartLate = function (ms) {
    const context = window.testContext;
    stoodAt = time.call(context) - window.testBack;
    lateUntil = Infinity;
    context.addEventListener('statechange', function began() {
      if (context.state !== 'running') return;
      context.removeEventListener('statechange', began);
      // Its time then begins where it stood.
      setTimeout(function () { window.testBack = time.call(context) - stoodAt; lateUntil = 0; }, ms);
    });
  };
  return 1;
})())");
        browser.click("[data-surface]");
        step(browser, "window.varnuMedia.audio.state==='running'&&!!window.testContext", "the page's audio running");
        onMain([&] { player->play(); });
        step(browser, stats() + ".lastPts>1.0", "pictures drawn");
        browser.evaluate(R"((function(){
  window.testSpread = {low: Infinity, high: -Infinity};
  setInterval(function () {
    const a = window.varnuMedia.audio;
    if (a.reports === window.testSeen) return;
    window.testSeen = a.reports;
    const lead = a.clock - a.clockAt;
    window.testSpread.low = Math.min(window.testSpread.low, lead);
    window.testSpread.high = Math.max(window.testSpread.high, lead);
  }, 20);
  return 1;
})())");
        step(browser, "window.testSpread.high>-Infinity", "the first sample");
        browser.evaluate("window.testContext.suspend(),1");
        step(browser, "window.varnuMedia.audio.state==='suspended'", "the page's audio suspended");
        const double reports = browser.evaluateNumber("window.varnuMedia.audio.reports");
        step(browser, "window.varnuMedia.audio.reports>=" + std::to_string(reports + 8), "reports while suspended");
        browser.evaluate("window.testHoldStamps(600),window.testContext.resume(),1");
        step(browser, "window.varnuMedia.audio.state==='running'", "the page's audio running again");
        const double resumed = browser.evaluateNumber("window.varnuMedia.audio.reports");
        step(browser, "window.varnuMedia.audio.reports>=" + std::to_string(resumed + 8), "reports after the resume");
        // The context's time begins again (from 0.05 s here) as the film plays.
        browser.evaluate("window.testBack=window.testReal-0.05,1");
        const double began = browser.evaluateNumber("window.varnuMedia.audio.reports");
        step(browser, "window.varnuMedia.audio.reports>=" + std::to_string(began + 8), "reports after it began again");
        // Resumes whose context's time begins 0.15 s late, twice.
        for (int resume = 0; resume < 2; ++resume) {
            browser.evaluate("window.testContext.suspend(),1");
            step(browser, "window.varnuMedia.audio.state==='suspended'", "the page's audio suspended");
            browser.evaluate("window.testStartLate(150),window.testContext.resume(),1");
            step(browser, "window.varnuMedia.audio.state==='running'", "the page's audio running again");
            const double again = browser.evaluateNumber("window.varnuMedia.audio.reports");
            step(browser, "window.varnuMedia.audio.reports>=" + std::to_string(again + 8), "reports after the resume");
        }
        const double low = browser.evaluateNumber("window.testSpread.low");
        const double high = browser.evaluateNumber("window.testSpread.high");
        EXPECT_LT(high - low, 0.1) << "the page's clock against the performance clock went from " << low << " to "
                                   << high;
    });
}

// The browser's sound output goes down under the canvas path (its audio service crashed or was
// killed): the page's audio context fails and stands suspended, its clock and worklet with it. The
// film goes on as a phone's does when its audio route goes: its pictures on the page's clock, the
// item's time with them, never failed nor stalled, and its sound comes back by itself (no press in
// the page) once the browser's output is back, where the film stands. Playing, paused, with a seek
// as the output goes, and with an output that stays away for seconds (killed again each time the
// browser starts it) while the film plays on without sound.
TEST_F(WindowCanvasPlayback, TheFilmOnTheCanvasGoesOnWhenTheBrowsersSoundOutputGoesDown) {
    struct Case {
        const char* name;
        bool paused;     // the film is paused when its sound output goes
        bool seek;       // the app seeks to 20 s as the output goes
        bool staysAway;  // the output goes again each time it comes back, for 2 s of the film
        bool again;      // the output goes once more as the page asks for it again
    };
    const Case cases[] = {
        {"playing", false, false, false, false},
        {"paused", true, false, false, false},
        {"a seek as the output goes", false, true, false, false},
        {"an output that stays away", false, false, true, false},
        {"lost again as it comes back", false, false, false, true},
        {"paused, lost again as it comes back", true, false, false, true},
    };
    constexpr double kSeekTo = 20;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        if (player) player->replaceCurrentItem(nullptr);
        open(varnu::testing::hlsHEVC10EAC3Lasting(40));
        std::atomic<int> stalls{0};
        auto stallObservation = observeMediaNotification(AVPlayerItemPlaybackStalledNotification, item.get(), nullptr,
                                                         [&](const Notification&) { ++stalls; });
        std::optional<ItemTimeSteps> steps;
        int stallsWhilePlayed = -1;  // (the item stalls once the browser has gone)
        const std::string played = "Object.values(window.varnuMedia.audio.played||{}).reduce((a,b)=>a+b,0)";
        const std::string audio = "window.varnuMedia.audio";
        const std::string failure =
            walk(windowHost->url(), [&](HeadlessChromium& browser) {
                browser.click("[data-surface]");
                step(browser, audio + ".state==='running'", "the page's audio running");
                onMain([&] { player->play(); });
                step(browser, stats() + ".lastPts>0.5&&" + played + ">24000", "pictures drawn and sound played");
                if (each.paused) {
                    onMain([&] { player->pause(); });
                    step(browser, stats() + ".timeline&&" + stats() + ".timeline.rate===0",
                         "the page told of the pause");
                }
                if (!each.seek) steps.emplace(item->timebase());
                const double before = browser.evaluateNumber(played);
                const double at = now();
                if (!eventually([&] { return browser.killAudioService(); }, 10s))
                    throw std::runtime_error("the browser runs no audio service");
                std::atomic<int> sought{0};
                if (each.seek) {
                    onMain([&] {
                        player->seek(CMTimeMakeWithSeconds(kSeekTo, 600), kCMTimeZero, kCMTimeZero,
                                     [&sought](bool done) { sought = done ? 1 : -1; });
                    });
                }
                step(browser, audio + ".lost>=1||" + audio + ".state!=='running'",
                     "the page hearing its sound output lost");
                // (Chromium's context, lost again while it was resumed, may start its time anew at 0.)
                if (each.again && !eventually([&] { return browser.killAudioService(); }, 10s))
                    throw std::runtime_error("the browser started no audio service again");
                const double from = each.seek ? kSeekTo : at;
                if (each.staysAway) {
                    // Two seconds of film without sound: the page's pictures go on on its clock.
                    // What the app sends meanwhile waits in the page, no more than the film has not passed.
                    const double drawn = browser.evaluateNumber(stats() + ".lastPts");
                    double mostHeld = 0;
                    if (!eventually(
                            [&] {
                                browser.killAudioService();
                                mostHeld = std::max(mostHeld, browser.evaluateNumber(audio + ".heldSeconds||0"));
                                return browser.evaluateBool(stats() + ".lastPts>" + std::to_string(drawn + 2));
                            },
                            15s))
                        throw std::runtime_error("the film stood while its sound output stayed away: " +
                                                 browser.evaluate("JSON.stringify(" + audio + ")").dump());
                    std::printf("the most sound held in the page while its output stayed away: %.2f s\n", mostHeld);
                    if (mostHeld > 1.0)
                        throw std::runtime_error("the page held " + std::to_string(mostHeld) + " s of sound");
                    if (browser.evaluateNumber(audio + ".lost") < 2)
                        throw std::runtime_error("the output never went again: " +
                                                 browser.evaluate("JSON.stringify(" + audio + ")").dump());
                }
                // The sound back by itself.
                step(browser, audio + ".state==='running'", "the page's audio running again");
                if (each.paused) {
                    if (std::abs(now() - at) > 0.1)
                        throw std::runtime_error("the paused film went to " + std::to_string(now()));
                    onMain([&] { player->play(); });
                }
                const double resumed = browser.evaluateNumber(played);
                step(browser,
                     played + ">" + std::to_string(resumed + 48000) + "&&" + stats() + ".lastPts>" +
                         std::to_string(from + 1.5),
                     "the film playing on with its sound");
                if (!(resumed >= before)) throw std::runtime_error("the worklet's count went back");
                if (!eventually(
                        [&] {
                            return now() > from + 1.5 &&
                                   player->timeControlStatus() == AVPlayerTimeControlStatus::playing;
                        },
                        10s))
                    throw std::runtime_error("the item did not play on: at " + std::to_string(now()));
                if (each.seek && !eventually([&] { return sought.load() != 0; }, 10s))
                    throw std::runtime_error("the seek never completed");
                if (sought.load() == -1) throw std::runtime_error("the seek was given up");
                stallsWhilePlayed = stalls.load();
                if (&each == &cases[0]) {
                    std::printf("the canvas film playing on after its sound output went: %s\n",
                                varnu::testing::page::screenshotInPassing(browser, "canvas-path-sound-output-lost")
                                    .string()
                                    .c_str());
                }
            });
        ASSERT_EQ(failure, "");
        EXPECT_NE(item->status(), AVPlayerItemStatus::failed) << failureOf(*item);
        EXPECT_EQ(stallsWhilePlayed, 0);
        if (steps) {
            const auto worst = steps->worst();
            std::printf("%s: the item's time at its worst over %d readings: %.3f s back, %.3f s ahead\n", each.name,
                        worst.readings, worst.back, worst.ahead);
            EXPECT_LT(worst.back, 0.1) << "the item's time stepped back at " << worst.backAt << " s";
            EXPECT_LT(worst.ahead, 0.3) << "the item's time skipped ahead at " << worst.aheadAt << " s";
        }
    }
}

// A 16-bit mono WAV file of `seconds` of a 440 Hz tone at 48 kHz.
std::string toneClip(double seconds) {
    const auto frames = static_cast<std::uint32_t>(seconds * 48000);
    std::string wav;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    wav += "RIFF";
    put(36 + frames * 2, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(48000, 4);
    put(96000, 4);
    put(2, 2);
    put(16, 2);
    wav += "data";
    put(frames * 2, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 48000.0));
        put(static_cast<std::uint16_t>(sample), 2);
    }
    return wav;
}

// The game sounds' context when the browser's sound output goes down: a clip cut by it ends (the
// clips after it wait for that), and the next clip plays once the output is back, also when the
// output went again while the first clip after it started (which left Chromium's context answering
// no resume for good).
TEST_F(WindowCanvasPlayback, TheGameSoundsPlayOnAfterTheBrowsersSoundOutputWentDown) {
    auto sounds = WindowSoundPlayer::make(*windowHost, mainExecutor());
    open(varnu::testing::hlsH264AAC());  // (a player's surface on the page, which no one plays)
    struct Clip {
        std::atomic<int> outcome{0};  // 1 played to its end, -1 not
    };
    const auto play = [&](const std::string& name, double seconds) {
        auto clip = std::make_shared<Clip>();
        if (!sounds->play("turn", name, toneClip(seconds), "audio/wav",
                          [clip](bool played) { clip->outcome = played ? 1 : -1; }))
            throw std::runtime_error("the page took no clip");
        return clip;
    };
    const auto ends = [&](const std::shared_ptr<Clip>& clip, const std::string& what) {
        if (!eventually([&] { return clip->outcome.load() != 0; }, 15s))
            throw std::runtime_error(what + " never ended");
        return clip->outcome.load();
    };
    const std::string played = "window.varnuMedia.gameAudio.played.length";
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-testid=title]");
        if (!eventually([&] { return sounds->isAttached(); }, 10s))
            throw std::runtime_error("no page holds the sounds");
        if (ends(play("first", 0.2), "the first clip") != 1) throw std::runtime_error("the first clip did not play");
        // The output goes while a long clip plays: it ends, unheard.
        auto cut = play("cut", 5);
        step(browser, played + ">=2", "the long clip playing");
        if (!eventually([&] { return browser.killAudioService(); }, 10s))
            throw std::runtime_error("the browser runs no audio service");
        ends(cut, "the clip the lost output cut");
        if (ends(play("after", 0.2), "the clip after the loss") != 1)
            throw std::runtime_error("the clip after the loss did not play: " +
                                     browser.evaluate("JSON.stringify(window.varnuMedia.gameAudio)").dump());
        // Lost again as the next clip starts the output anew.
        auto started = play("while starting", 0.2);
        browser.killAudioService();
        ends(started, "the clip as the output started anew");
        if (ends(play("last", 0.2), "the last clip") != 1)
            throw std::runtime_error("the last clip did not play: " +
                                     browser.evaluate("JSON.stringify(window.varnuMedia.gameAudio)").dump());
    });
}

// The player starts before the page's first report of its clock has reached the app (on a busy
// machine the report comes late): the timeline it started, on the clock as it stood before the
// page's time was known, runs on from where it stood once the report comes; the pictures move.
TEST_F(WindowCanvasPlayback, AStartBeforeThePagesFirstClockReportRunsOnOnceTheReportComes) {
    open(varnu::testing::hlsHEVC10EAC3Colours());
    const std::string failure = varnu::testing::alongside(mainExecutor(), [&] {
        HeadlessChromium browser(480, 600);
        browser.open("about:blank");
        // The page's reports of its clock are held in the browser until the player has started.
        browser.devtools("Fetch.enable",
                         {{"patterns", nlohmann::json::array({{{"urlPattern", "*/media-report?*surface=audio*"}}})}});
        browser.devtools("Page.navigate", {{"url", windowHost->url()}});
        const nlohmann::json held = browser.waitForEvent("Fetch.requestPaused");
        step(browser, "document.querySelector('[data-surface] canvas')!==null", "the canvas");
        browser.click("[data-surface]");
        onMain([&] { player->play(); });
        step(browser, stats() + ".timeline&&" + stats() + ".timeline.rate>0", "the timeline started");
        if (surfaces->pageClock().reports() != 0) throw std::runtime_error("a report of the page's clock came through");
        browser.devtools("Fetch.continueRequest", {{"requestId", held["params"]["requestId"]}});
        browser.devtools("Fetch.disable", nlohmann::json::object());
        step(browser, stats() + ".lastPts>1.0", "pictures drawn once the page's clock was heard", 30s);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_GT(surfaces->pageClock().reports(), 0);
}

// A page that stops reading its channel bounds what the app holds: the channel and the sink keep
// their bounds, readiness is refused, and nothing grows while the page is stuck.
// The page's choice of picture at an animation frame, pictures every 40 ms: a late animation frame
// that finds two pictures due shows the older one while the newer is late by at most 30 ms of the
// page's time (more at a faster rate; 100 ms just after a start), and a page further behind drops
// what it cannot show.
TEST_F(WindowCanvasPlayback, ALateAnimationFrameShowsTheOlderPictureAndAPageFarBehindDrops) {
    open(varnu::testing::hlsHEVC10EAC3Colours());
    struct Case {
        double media, rate;
        int picked;  // of pictures at 0, 0.04 and 0.08 s; -1: none due
    };
    const Case cases[] = {
        {-0.01, 1, -1}, {0.0, 1, 0},   {0.03, 1, 0}, {0.045, 1, 0},  // the second is due, 5 ms late
        {0.075, 1, 1},                                               // the second is 35 ms late
        {0.1, 1, 1},    {0.2, 1, 2},   {0.09, 2, 0}, {0.11, 2, 1},   // at 2x, 60 ms of the timeline
        {0.05, 0, 0},   {0.075, 0, 1},                               // paused: as at rate 1
    };
    browse([&](HeadlessChromium& browser) {
        for (const Case& c : cases) {
            const std::string call = "window.varnuMedia.pickPicture([{pts:0},{pts:0.04},{pts:0.08}]," +
                                     std::to_string(c.media) + "," + std::to_string(c.rate) + ")";
            const double picked = browser.evaluateNumber(call);
            if (picked != c.picked) {
                throw std::runtime_error(call + " picked " + std::to_string(picked) + ", not " +
                                         std::to_string(c.picked));
            }
        }
        EXPECT_EQ(browser.evaluateNumber("window.varnuMedia.pickPicture([],1,1)"), -1);
        // In the first half second after a start the successor may be 100 ms late (times the rate).
        struct AfterStart {
            double media, rate;
            int early, later;  // picked 0.2 s and 0.6 s after the start
        };
        const AfterStart afterStart[] = {{0.075, 1, 0, 1}, {0.15, 1, 1, 2}, {0.16, 1.5, 0, 2}, {0.2, 1.5, 1, 2}};
        for (const AfterStart& c : afterStart) {
            for (const auto& [since, picked] : {std::pair{0.2, c.early}, std::pair{0.6, c.later}}) {
                const std::string call = "window.varnuMedia.pickPicture([{pts:0},{pts:0.04},{pts:0.08}]," +
                                         std::to_string(c.media) + "," + std::to_string(c.rate) + "," +
                                         std::to_string(since) + ")";
                EXPECT_EQ(browser.evaluateNumber(call), picked) << call;
            }
        }
        // The channels are read off the page's main thread, and the pictures drawn as video frames
        // on a 2D canvas (the browser converts them; a shader costs a software renderer far more).
        EXPECT_EQ(browser.evaluateString("window.varnuMedia.channelReader"), "worker");
        EXPECT_EQ(browser.evaluateString("window.varnuMedia.canvasRenderer"), "2d");
    });
}

// A drawing loop held once mid-film (its animation frames 110 ms apart, the pictures queued in time)
// shows the pictures that stall found due in turn, a little late, as after a start; a loop whose
// frames come late one after another, or slow throughout, drops what it cannot show to stay in
// time. The loop runs on the animation frames' own times (given here), a 24 fps film from a start
// at 0.
TEST_F(WindowCanvasPlayback, AStalledDrawingShowsWhatItFoundDueInTurnAndASlowOneDrops) {
    open(varnu::testing::hlsHEVC10EAC3Colours());
    struct Case {
        const char* name;
        double rate;
        std::vector<std::pair<double, double>> holds;  // [from, to) ms without animation frames
        double every;                                  // ms between animation frames otherwise
        bool drops;
        double latestMs;  // the latest a picture may be shown after its time (ms of the page's time)
    };
    const Case cases[] = {
        {"steady", 1.5, {}, 1000.0 / 60, false, 17},
        {"held once", 1.5, {{1500, 1610}}, 1000.0 / 60, false, 130},
        {"held once at rate 1", 1, {{1500, 1630}}, 1000.0 / 60, false, 150},
        {"held twice in a second", 1.5, {{1500, 1610}, {2500, 2610}}, 1000.0 / 60, false, 130},
        {"held again at the next frame", 1.5, {{1500, 1560}, {1580, 1700}}, 1000.0 / 60, true, 130},
        {"slow throughout", 1, {}, 65, true, 170},
    };
    browse([&](HeadlessChromium& browser) {
        for (const Case& c : cases) {
            nlohmann::json holds = nlohmann::json::array();
            for (const auto& [from, to] : c.holds) holds.push_back({from, to});
            const std::string script = R"JS((function (rate, holds, every) {
  const m = window.varnuMedia, frames = [];
  for (let i = 0; i < 4 * 24 * rate; ++i) frames.push({pts: i / 24});
  const stalls = m.drawingStalls();
  let dropped = 0, latest = 0;
  for (let now = 0; now < 4000; now += every) {
    if (holds.some(function (h) { return now > h[0] && now < h[1]; })) continue;
    const media = rate * now / 1000;
    const pick = m.pickPicture(frames, media, rate, m.settling(now / 1000, stalls.frame(now)));
    if (pick < 0) continue;
    dropped += pick;
    frames.splice(0, pick);
    latest = Math.max(latest, (media - frames.shift().pts) / rate * 1000);
  }
  return [dropped, latest];
}))JS" + std::string("(") + std::to_string(c.rate) +
                                       "," + holds.dump() + "," + std::to_string(c.every) + ")";
            const auto result = browser.evaluate(script);
            const double dropped = result[0].get<double>(), latest = result[1].get<double>();
            EXPECT_EQ(dropped > 0, c.drops) << c.name << ": " << dropped << " dropped";
            EXPECT_LE(latest, c.latestMs) << c.name;
        }
    });
}

// Pictures the page converts itself (no worker to do it), and drawn by the browser where it cannot
// convert them, show their colours; a picture whose planes fall short of its size is refused.
TEST_F(WindowCanvasPlayback, PicturesConvertedOnThePageOrDrawnByTheBrowserShowTheirColours) {
    open(varnu::testing::hlsHEVC10EAC3Colours());
    struct Case {
        const char* name;
        int y, u, v;  // limited-range BT.709
        int r, g, b;
    };
    const Case cases[] = {
        {"white", 235, 128, 128, 255, 255, 255}, {"black", 16, 128, 128, 0, 0, 0},
        {"grey", 126, 128, 128, 128, 128, 128},  {"red", 63, 102, 240, 255, 0, 0},
        {"green", 173, 42, 26, 0, 255, 0},       {"blue", 32, 240, 118, 0, 0, 255},
    };
    browse([&](HeadlessChromium& browser) {
        browser.evaluate(
            "window.pictureTest={canvas:document.createElement('canvas')};"
            "window.pictureTest.draw=window.varnuMedia.makeRenderer(window.pictureTest.canvas);"
            "window.pictureTest.put=async function(y,u,v,short){const w=16,h=16,planes=new "
            "Uint8Array(w*h*3/2-(short?64:0));"
            "planes.fill(y,0,w*h);planes.fill(u,w*h,w*h*5/4);planes.fill(v,w*h*5/4);"
            "await window.pictureTest.draw({pts:0,width:w,height:h,planes:planes});"
            "const d=window.pictureTest.canvas.getContext('2d').getImageData(8,8,1,1).data;"
            "return [d[0],d[1],d[2],window.varnuMedia.pictureConversion];};true");
        for (const char* way : {"page", "browser"}) {
            if (std::string(way) == "browser") {
                // A browser whose video frames do not convert to RGBA.
                browser.evaluate(
                    "VideoFrame.prototype.copyTo=function(){return Promise.reject(new Error('no'));};true");
            }
            for (const Case& c : cases) {
                const auto got = browser.evaluate("window.pictureTest.put(" + std::to_string(c.y) + "," +
                                                  std::to_string(c.u) + "," + std::to_string(c.v) + ")");
                const int want[3] = {c.r, c.g, c.b};
                for (int k = 0; k < 3; ++k) {
                    if (std::abs(got[k].get<int>() - want[k]) > 16) {
                        throw std::runtime_error(std::string(c.name) + " drawn " + way + " shows " + got.dump());
                    }
                }
                if (got[3].get<std::string>() != way) throw std::runtime_error(std::string(way) + ": " + got.dump());
            }
            const auto refused = browser.evaluate(
                "window.pictureTest.put(126,128,128,true).then(()=>'drawn',e=>'refused: '+e.name)");
            if (refused.get<std::string>().rfind("refused", 0) != 0) {
                throw std::runtime_error(std::string(way) + ": a short picture " + refused.dump());
            }
        }
    });
}

TEST_F(WindowCanvasPlayback, APageThatStopsReadingBoundsTheAppsMemory) {
    open(varnu::testing::hlsHEVC10EAC3Colours());
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, "window.varnuMedia.audio.state==='running'", "the page's audio running");
        onMain([&] { player->play(); });
        step(browser, stats() + ".lastPts>0.5", "pictures drawn");
        // The page's main thread stops for two seconds: it reads nothing meanwhile.
        browser.evaluate("(()=>{const t=performance.now();while(performance.now()-t<2000){}})()");
        const auto channel = windowHost->mediaChannel(surface);
        if (channel->queuedBytes() > channel->capacity()) throw std::runtime_error("the channel grew past its bound");
        const auto counts = surfaces->counts(surface);
        if (counts.peakQueued > WindowMediaOptions{}.videoHardLimit) throw std::runtime_error("the sink grew");
        // Reading again, the page goes on.
        step(browser, stats() + ".lastPts>2.8", "pictures after the stop");
    });
}

// A channel narrower than two pictures: the pump finds no room on it whenever the page has not taken
// the picture before. A picture waiting for room waits converted: the pump goes round every few
// milliseconds, and converting it again each time (milliseconds of a processor per 1080p picture)
// took that processor from a page already reading late.
class WindowCanvasPlaybackOnANarrowChannel : public WindowCanvasPlayback {
protected:
    // Whole pictures, not the small surface's: a few seconds of those fill the connection's buffers
    // behind a page that stops reading.
    WindowCanvasPlaybackOnANarrowChannel() {
        hostOptions.mediaChannelBytes = 64 * 1024;
        mediaOptions.scaleToSurface = false;
    }
};

TEST_F(WindowCanvasPlaybackOnANarrowChannel, APictureWaitingForRoomIsConvertedOnce) {
    // Forty seconds of film: each of the spells below (4, 8 and 16 s within the half minute) has
    // pictures left to fill the channel with. The six seconds of the colours' film had ended during
    // the second spell, so a first spell that fell short on a loaded machine could not be made up.
    open(varnu::testing::hlsHEVC10EAC3Lasting(40));
    browse(
        [&](HeadlessChromium& browser) {
            browser.click("[data-surface]");
            step(browser, "window.varnuMedia.audio.state==='running'", "the page's audio running");
            onMain([&] { player->play(); });
            step(browser, stats() + ".lastPts>0.5", "pictures drawn");
            // The page's main thread, which draws here, stops in spells of four seconds until a picture
            // waits for room: the pictures converted for it wait meanwhile, then the page's reader,
            // which stops once it holds 64 of them (two and a half seconds of this film), then the
            // connection's buffers between the channel and the page. Shorter spells, or a converter's
            // worker drawing the canvas itself, filled the channel only on a loaded machine. A machine
            // so loaded that the decoder fills less than the page's hold in a spell gets longer ones
            // (each twice the last): the pictures must outrun what the page holds, at any decoding pace.
            const auto stopsFrom = std::chrono::steady_clock::now();
            for (int spell = 4000; surfaces->counts(surface).waitedForRoom == 0; spell = std::min(spell * 2, 16000)) {
                if (std::chrono::steady_clock::now() - stopsFrom > 30s) {
                    // What the sink did meanwhile says which side fell short: pictures that came late
                    // (the decoder), dropped ones, or a film near its end with too few left to fill.
                    const auto counts = surfaces->counts(surface);
                    throw std::runtime_error("no picture ever waited for room (" + std::to_string(counts.sent) +
                                             " sent, " + std::to_string(counts.dropped) + " dropped, " +
                                             std::to_string(counts.arrivedLate) + " late to the sink, " +
                                             std::to_string(counts.converted) + " converted; the item at " +
                                             std::to_string(CMTimeGetSeconds(item->currentTime())) +
                                             " s, the page at " + browser.evaluate(stats() + ".lastPts").dump() + ")");
                }
                browser.evaluate("(()=>{const t=performance.now();while(performance.now()-t<" + std::to_string(spell) +
                                 "){}})()");
            }
            const double stoppedAt = browser.evaluate(stats() + ".lastPts").get<double>();
            step(browser, stats() + ".lastPts>" + std::to_string(stoppedAt + 1.0), "pictures after the stop");
            const auto counts = surfaces->counts(surface);
            // Each conversion was sent, or its picture's time passed while it waited (dropped); one may
            // be waiting now.
            if (counts.converted > counts.sent + counts.dropped + 1) {
                throw std::runtime_error(std::to_string(counts.converted) + " conversions for " +
                                         std::to_string(counts.sent) + " pictures sent and " +
                                         std::to_string(counts.dropped) + " dropped (" +
                                         std::to_string(counts.waitedForRoom) + " waits for room)");
            }
        },
        "&draw=page");
}

// A surface that played its first item in <video> and is then given one only the app decodes shows
// that item's pictures on its canvas: the element gives way to it. Its page was given the first
// item's load with the surface (the app had it while no page held the surface), so the surface
// made no canvas and no picture converter for that item; the canvas comes with the next one.
TEST_F(WindowCanvasPlayback, ASurfaceThatPlayedInTheVideoElementDrawsTheNextItemOnItsCanvas) {
    open(varnu::testing::hlsFlashAndBeep());
    const auto colours = varnu::testing::hlsHEVC10EAC3Colours();
    const auto channel = heldChannel();
    ASSERT_TRUE(channel);
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, "document.querySelector('[data-surface] video')!==null&&" + stats() + ".mode==='video'",
             "the video element");
        const auto made = browser.evaluate(
            "(()=>{const s=" + stats() +
            ";return {held:!!s.marks.held,canvas:!!document.querySelector('[data-surface] canvas'),"
            "converter:!!window.varnuMedia.pictureConverter};})()");
        EXPECT_EQ(made, nlohmann::json({{"held", true}, {"canvas", false}, {"converter", false}})) << made.dump();
        // The server serves one film at a time: the next one from now on.
        onMain([&] {
            serve(server, colours);
            item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(server.url("/hls/" + colours.master))));
            player->replaceCurrentItem(item);
            player->play();
        });
        step(browser, stats() + ".mode==='canvas'&&" + stats() + ".drawn>5&&" + stats() + ".lastPts>0.5",
             "the next item's pictures drawn");
        step(browser,
             "(()=>{const c=document.querySelector('[data-surface] canvas');"
             "return !!c&&c.getBoundingClientRect().width>0&&!document.querySelector('[data-surface] video');})()",
             "the canvas back in the surface");
        if (!eventually([&] { return showsColourOf(readBack(browser)); }, 10s)) {
            throw std::runtime_error("the canvas does not show the next item's pictures");
        }
    });
}

// The page's decision on the item before that reaches the app only once the next item is bound
// (its codecs still being read) is not the next item's: the next item is loaded and decided on its
// own, here on the canvas. Taken for the next item's, that item was never loaded to the page.
TEST_F(WindowCanvasPlayback, ALateDecisionOnTheItemBeforeLeavesTheNextItemToItsOwn) {
    open(varnu::testing::hlsFlashAndBeep());
    const auto colours = varnu::testing::hlsHEVC10EAC3Colours();
    const auto channel = heldChannel();
    ASSERT_TRUE(channel);
    // The next item's master is held at its first read (the app's codec probe) until the late
    // decision has reached the app.
    std::atomic<int> mastersAsked{0};
    std::atomic<bool> released{false};
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, stats() + ".mode==='video'&&typeof " + stats() + ".answered==='number'", "the video element");
        const auto answered = browser.evaluate(stats() + ".answered");
        onMain([&] {
            serve(server, colours, [&, master = "/hls/" + colours.master](const LoopbackRequest& request) {
                if (request.path == master && mastersAsked.fetch_add(1) == 0)
                    eventually([&] { return released.load(); }, 10s);
            });
            item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(server.url("/hls/" + colours.master))));
            player->replaceCurrentItem(item);
            player->play();
        });
        if (!eventually([&] { return mastersAsked.load() > 0; }, 10s)) {
            released = true;
            throw std::runtime_error("the next item's codecs were never read");
        }
        // The page's answer on the item before, as the page sends it; and answers naming no item of
        // the app's (outside input: of another type, or none).
        const nlohmann::json late = nlohmann::json::array(
            {answered, nlohmann::json(), std::to_string(answered.get<std::uint64_t>() + 1), -1, 1e300,
             std::numeric_limits<std::uint64_t>::max(), nlohmann::json::array({answered.get<std::uint64_t>() + 1})});
        for (const auto& on : late) {
            nlohmann::json report{{"event", "decision"}, {"mode", "video"}, {"codecs", {"avc1.64001e,mp4a.40.2"}}};
            if (!on.is_null()) report["item"] = on;
            const double status = browser.evaluateNumber(
                "fetch('/media-report?token='+encodeURIComponent(new URLSearchParams(location.search).get('token')"
                "||'')+'&surface=" +
                surface + "',{method:'POST',body:" + nlohmann::json(report.dump()).dump() + "}).then(r=>r.status)");
            if (status != 204) {
                released = true;
                throw std::runtime_error("the report was not taken: " + std::to_string(status));
            }
        }
        released = true;
        step(browser, stats() + ".mode==='canvas'&&" + stats() + ".drawn>5&&" + stats() + ".lastPts>0.5",
             "the next item's pictures drawn");
        if (browser.evaluateNumber(stats() + ".answered") <= answered.get<double>())
            throw std::runtime_error("the page decided nothing on the next item");
    });
}

// Every report the page makes of an item names it: the element of the item before (its events,
// hls.js's track lists and errors, a refused play) may still report once the next item is on the
// surface. Here the next item, bound and on the <video> path but held at its first segments, hears
// late reports of the one before, as the page sends them, and reports naming it in a form the page
// never sends: it stays as its own page leaves it, and plays once its segments come. Taken for its
// own, each would have told it of the item before: its tracks, duration, time, end or failure.
TEST_F(WindowCanvasPlayback, LateReportsOfTheItemBeforeLeaveTheNextItemToItsOwn) {
    open(varnu::testing::hlsFlashAndBeep());
    const auto renditions = hlsWithRenditions();
    const auto channel = heldChannel();
    ASSERT_TRUE(channel);
    std::atomic<int> segmentsAsked{0};
    std::atomic<bool> released{false};
    std::atomic<int> nextEnds{0};
    std::atomic<int> seekDone{-1};  // the next item's seek: -1 pending, else whether it landed
    std::shared_ptr<AVPlayerItem> next;
    AnyCancellable nextEnd;
    auto nextAt = [&](double seconds) { return std::abs(CMTimeGetSeconds(next->currentTime()) - seconds) < 0.001; };
    auto audioNamed = [&](const std::string& name) {
        const auto group = next->mediaSelectionGroup(AVMediaCharacteristicAudible);
        return group && std::any_of(group->options.begin(), group->options.end(),
                                    [&](const AVMediaSelectionOption& o) { return o.displayName == name; });
    };
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, stats() + ".mode==='video'&&typeof " + stats() + ".answered==='number'", "the video element");
        const auto before = browser.evaluate(stats() + ".answered").get<std::uint64_t>();
        onMain([&] {
            // The next item's segments are held until the late reports are in.
            serve(server, renditions, [&](const LoopbackRequest& request) {
                if (!request.path.ends_with(".ts") && !request.path.ends_with(".vtt")) return;
                segmentsAsked.fetch_add(1);
                eventually([&] { return released.load(); }, 30s);
            });
            next = AVPlayerItem::make(AVURLAsset::make(*URL::parse(server.url("/hls/" + renditions.master))));
            nextEnd = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, next.get(), nullptr,
                                               [&](const Notification&) { ++nextEnds; });
            player->replaceCurrentItem(next);
        });
        const auto fail = [&](const std::string& why) {
            released = true;
            throw std::runtime_error(why);
        };
        // On the element, with its own track lists, at its first segments; a seek on its way.
        step(browser, stats() + ".mode==='video'&&" + stats() + ".answered>" + std::to_string(before),
             "the next item on the video element");
        const auto answered = browser.evaluate(stats() + ".answered").get<std::uint64_t>();
        if (!eventually([&] { return audioNamed("Low") && segmentsAsked.load() > 0; }, 20s))
            fail("the next item never had its tracks or asked for its segments");
        onMain([&] {
            player->seek(CMTimeMakeWithSeconds(0.5, 600), kCMTimeZero, kCMTimeZero,
                         [&](bool landed) { seekDone = landed ? 1 : 0; });
        });

        struct Late {
            std::string what;
            nlohmann::json report;
            std::function<bool()> reached;  // on the main executor
        };
        std::vector<Late> table;
        // Reports naming the next item in a form the page never sends (each would set its time).
        const nlohmann::json forms = nlohmann::json::array(
            {nlohmann::json(), std::to_string(answered), -1, 1e300, static_cast<double>(answered),
             std::numeric_limits<std::uint64_t>::max(), nlohmann::json::array({answered}),
             nlohmann::json::object({{"item", answered}}), true});
        for (std::size_t i = 0; i < forms.size(); ++i) {
            const double at = 5.125 + 0.0625 * static_cast<double>(i);
            nlohmann::json report{{"event", "pause"}, {"time", at}};
            if (!forms[i].is_null()) report["item"] = forms[i];
            table.push_back({"a pause naming the item as " + forms[i].dump(), report, [&, at] { return nextAt(at); }});
        }
        // The item before's late reports, as its page sends them.
        const auto of = [&](nlohmann::json report) {
            report["item"] = before;
            return report;
        };
        table.push_back(
            {"tracks",
             of({{"event", "tracks"},
                 {"audio", nlohmann::json::array({nlohmann::json::object(
                               {{"name", "Stale"}, {"group", "old"}, {"language", "fr"}, {"default", true}})})},
                 {"subtitles", nlohmann::json::array()},
                 {"audioTrack", 0},
                 {"subtitleTrack", -1}}),
             [&] { return audioNamed("Stale"); }});
        table.push_back({"loadedmetadata",
                         of({{"event", "loadedmetadata"},
                             {"time", 0},
                             {"duration", 1234},
                             {"width", 640},
                             {"height", 360},
                             {"paused", true},
                             {"rate", 1},
                             {"seq", 0}}),
                         [&] { return std::abs(CMTimeGetSeconds(next->duration()) - 1234) < 0.01; }});
        table.push_back({"canplay", of({{"event", "canplay"}, {"time", 0}, {"paused", true}}),
                         [&] { return next->status() == AVPlayerItemStatus::readyToPlay; }});
        for (const auto& [name, at] : {std::pair{"timeupdate", 2.25}, std::pair{"pause", 3.25},
                                       std::pair{"waiting", 1.75}, std::pair{"stalled", 1.5}}) {
            table.push_back({name, of({{"event", name}, {"time", at}, {"paused", true}, {"rate", 1}}),
                             [&, at = at] { return nextAt(at); }});
        }
        table.push_back(
            {"progress",
             of({{"event", "progress"}, {"buffered", nlohmann::json::array({nlohmann::json::array({10, 20})})}}), [&] {
                 const auto ranges = next->loadedTimeRanges();
                 return !ranges.empty() && std::abs(CMTimeGetSeconds(ranges[0].start) - 10) < 0.01;
             }});
        table.push_back(
            {"seeked", of({{"event", "seeked"}, {"time", 2.75}, {"seq", 1}}), [&] { return seekDone.load() != -1; }});
        table.push_back({"playing", of({{"event", "playing"}, {"time", 4.5}, {"paused", false}, {"rate", 1}}),
                         [&] { return player->timeControlStatus() == AVPlayerTimeControlStatus::playing; }});
        table.push_back(
            {"a refused play",
             of({{"event", "error"}, {"code", 0}, {"message", "play refused: NotAllowedError"}, {"refused", true}}),
             [&] { return player->timeControlStatus() == AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate; }});
        table.push_back({"ended", of({{"event", "ended"}, {"time", 6}}), [&] { return nextEnds.load() > 0; }});
        table.push_back({"error", of({{"event", "error"}, {"code", 3}, {"message", "PIPELINE_ERROR_DECODE"}}),
                         [&] { return next->status() == AVPlayerItemStatus::failed; }});

        std::vector<std::string> reached;
        for (const auto& late : table) {
            if (postReport(browser, late.report) != 204) fail("the report was not taken: " + late.report.dump());
            // (Handed on before the answer: what it set reaches the main executor behind this.)
            bool took = false;
            onMain([&] { took = late.reached(); });
            if (took) reached.push_back(late.what);
        }
        released = true;
        if (!reached.empty()) {
            std::string list;
            for (const auto& what : reached) list += "\n  " + what;
            throw std::runtime_error("the next item took reports not its own:" + list);
        }

        // Its own page goes on: it lands its seek, is ready with its own duration and tracks, plays.
        if (!eventually([&] { return seekDone.load() == 1 && next->status() == AVPlayerItemStatus::readyToPlay; },
                        20s)) {
            throw std::runtime_error("the next item never landed its seek and became ready");
        }
        onMain([&] { player->play(); });
        step(browser, "document.querySelector('[data-surface] video').currentTime>1", "the next item playing");
        if (std::abs(CMTimeGetSeconds(next->duration()) - 6) > 0.2 || !audioNamed("High") || audioNamed("Stale"))
            throw std::runtime_error("the next item's duration or tracks are not its own");
    });
    // (Nothing of this test's is held from here: the server serves the film as ever.)
    serve(server, renditions);
    EXPECT_EQ(nextEnds.load(), 0);
    EXPECT_NE(next->status(), AVPlayerItemStatus::failed);
}

// A load the next one overtakes while the page reads its playlist stops there: the next item has the
// surface, plays in its element, and nothing of the overtaken item is fetched. (Gone on, its element
// and player took the surface back; and the unload of it the page had kept for an element unloaded
// the next item as soon as its player was made.)
TEST_F(WindowCanvasPlayback, ALoadOvertakenWhileThePageReadsItsPlaylistLeavesTheSurfaceToTheNextItem) {
    const auto flash = varnu::testing::hlsFlashAndBeep();
    open(flash);
    const auto renditions = hlsWithRenditions();
    const auto channel = heldChannel();
    ASSERT_TRUE(channel);
    // The overtaken item's origin: the page reads its master itself (the page cannot send the item's
    // header field, and the app does not hand it the playlist), held at its first read.
    LoopbackHTTPServer other;
    std::atomic<int> pageReads{0};
    std::atomic<bool> released{false};
    const auto fromPage = [](const LoopbackRequest& r) {
        return r.header("User-Agent").value_or("").find("Chrome") != std::string::npos;
    };
    serve(other, renditions, [&, master = "/hls/" + renditions.master](const LoopbackRequest& request) {
        if (request.path == master && fromPage(request) && pageReads.fetch_add(1) == 0)
            eventually([&] { return released.load(); }, 20s);
    });
    const auto overtakenSegments = [&] {
        const auto all = other.requests();
        return std::count_if(all.begin(), all.end(), [&](const LoopbackRequest& r) {
            return fromPage(r) && (r.path.ends_with(".ts") || r.path.ends_with(".vtt"));
        });
    };
    const std::string video = "document.querySelector('[data-surface] video')";
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, stats() + ".mode==='video'&&typeof " + stats() + ".answered==='number'", "the video element");
        const auto first = browser.evaluate(stats() + ".answered").get<std::uint64_t>();
        onMain([&] {
            item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(other.url("/hls/" + renditions.master)),
                                                       AVURLAsset::Options{.httpHeaderFields = {{"X-Token", "t"}}}));
            player->replaceCurrentItem(item);
        });
        if (!eventually([&] { return pageReads.load() > 0; }, 20s)) {
            released = true;
            throw std::runtime_error("the page never read the overtaken item's playlist");
        }
        onMain([&] {
            item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(server.url("/hls/" + flash.master))));
            player->replaceCurrentItem(item);
            player->play();
        });
        step(browser, stats() + ".answered>" + std::to_string(first) + "&&" + stats() + ".mode==='video'",
             "the page's decision on the next item");
        released = true;
        // The overtaken load has its playlist: it stops, or goes on to fetch its segments.
        if (!eventually(
                [&] { return browser.evaluateNumber(stats() + ".overtaken||0") > 0 || overtakenSegments() > 0; },
                20s)) {
            throw std::runtime_error("the overtaken load never had its playlist");
        }
        if (!eventually([&] { return item->status() == AVPlayerItemStatus::readyToPlay; }, 20s))
            throw std::runtime_error("the next item never became ready");
        step(browser, video + ".currentTime>1&&document.querySelectorAll('[data-surface] video').length===1",
             "the next item playing in its element");
        if (overtakenSegments() > 0) throw std::runtime_error("the overtaken item's segments were fetched");
        if (!eventually([&] { return CMTimeGetSeconds(item->currentTime()) > 1; }, 10s))
            throw std::runtime_error("the next item's time stood still");
    });
}

// The app sends an item's load again when a page's channel attaches, and the page that plays the
// item already answers it with its decision: its element and player go on (a loaded machine once
// had the page load it again, and the first player, out of sight, went on for good and held the
// closed player's whole tree). A load of the next item with no unload before it lets the element
// before go with its player.
TEST_F(WindowCanvasPlayback, ALoadSentAgainKeepsTheElementPlayingAndTheNextItemLetsTheOneBeforeGo) {
    open(varnu::testing::hlsFlashAndBeep());
    const auto channel = heldChannel();
    ASSERT_TRUE(channel);
    const nlohmann::json load = nlohmann::json::parse(channel->heldStart()->second);
    ASSERT_EQ(load.value("type", ""), "load");
    const std::string video = "document.querySelector('[data-surface] video')";
    const auto sendToPage = [&](const nlohmann::json& message) {
        if (!channel->send(ui::WindowMediaChannel::Kind::control, message.dump()))
            throw std::runtime_error("the page's channel took no message");
    };
    pressAndPlayInTheVideoElement([&](HeadlessChromium& browser) {
        browser.evaluate("(" + video + ").varnuFirst=true");
        const double at = browser.evaluateNumber(video + ".currentTime");
        sendToPage(load);
        // (Taken as a load, or as the one the element plays.)
        step(browser, stats() + ".loads+(" + stats() + ".loadsAgain||0)===2", "the load taken again");
        step(browser,
             "document.querySelectorAll('[data-surface] video').length===1&&" + video + ".varnuFirst===true&&" + video +
                 ".currentTime>" + std::to_string(at + 0.5),
             "the same element playing on");
        // The next item (its own number), loaded while the element plays the one before.
        nlohmann::json next = load;
        next["item"] = load["item"].get<std::uint64_t>() + 1;
        browser.evaluate("window.varnuTestFirst=" + video);
        sendToPage(next);
        step(browser, video + "!==null&&" + video + ".varnuFirst===undefined&&" + stats() + ".mode==='video'",
             "the next item's element");
        step(browser, "!window.varnuTestFirst.hasAttribute('src')&&window.varnuTestFirst.paused",
             "the element before let go");
        browser.evaluate("delete window.varnuTestFirst");
    });
}

// The app sends a seek again under its number (its page answered the load again before the app
// heard the seek's answer): the element that made it already is not sent there a second time. It
// had landed and played on, and it stays where it plays, the seek answered there. (Made again, the
// element went back to the seek's time, and the member's picture jumped back.)
TEST_F(WindowCanvasPlayback, ASeekSentAgainUnderItsNumberIsMadeOnce) {
    open(varnu::testing::hlsFlashAndBeep());
    const auto channel = heldChannel();
    ASSERT_TRUE(channel);
    const std::string video = "document.querySelector('[data-surface] video')";
    const nlohmann::json seek{{"type", "seek"}, {"time", 1.0}, {"seq", 901}};
    pressAndPlayInTheVideoElement([&](HeadlessChromium& browser) {
        browser.evaluate("(function(){const v=" + video +
                         ";window.varnuTestSeeks=0;v.addEventListener('seeking',function(){++window.varnuTestSeeks;});"
                         "})()");
        if (!channel->send(ui::WindowMediaChannel::Kind::control, seek.dump()))
            throw std::runtime_error("the page's channel took no message");
        step(browser,
             "window.varnuTestSeeks===1&&!" + video + ".seeking&&!" + video + ".paused&&" + video + ".currentTime>1.5",
             "the element landed and playing on");
        const double at = browser.evaluateNumber(video + ".currentTime");
        if (!channel->send(ui::WindowMediaChannel::Kind::control, seek.dump()))
            throw std::runtime_error("the page's channel took no message");
        step(browser, "(window.varnuMedia.seeksAgain||0)===1||window.varnuTestSeeks>1", "the seek sent again taken");
        EXPECT_EQ(browser.evaluateNumber("window.varnuTestSeeks"), 1) << "the element sought again";
        EXPECT_GE(browser.evaluateNumber(video + ".currentTime"), at) << "the element went back";
        browser.evaluate("delete window.varnuTestSeeks");
    });
}

// The app seeks to where the element is seeking already (an element, once it has its metadata,
// seeks by itself to the start it was given, and a switch's candidate is sent there too): the
// element's seek under way is the one made, not one started again over it, and its landing answers
// the app's seek. (Started again, the element dropped what it had asked for and waited anew: a
// stall.)
TEST_F(WindowCanvasPlayback, ASeekToWhereTheElementIsSeekingAlreadyIsTheSeekUnderWay) {
    const auto presentation = varnu::testing::hlsH264AACTenSecondFragments();
    open(presentation);
    const auto gate = std::make_shared<SegmentGate>();
    holdSegmentsAfterTheFirst(presentation, gate);
    const SegmentGate::Opens opens{gate};
    const std::string video = "document.querySelector('[data-surface] video')";
    std::atomic<int> first{-1}, second{-1};
    const std::string failure = walk(windowHost->url(), [&](HeadlessChromium& browser) {
        pressAndPlayInTheVideoElement(browser);
        browser.evaluate("(function(){const v=" + video +
                         ";window.varnuTestSeeks=0;v.addEventListener('seeking',function(){++window.varnuTestSeeks;});"
                         "})()");
        // Where no data comes yet: the element seeks to 12 s and waits there.
        onMain([&] {
            player->seek(CMTimeMakeWithSeconds(12, 600), kCMTimeZero, kCMTimeZero,
                         [&](bool finished) { first = finished ? 1 : 0; });
        });
        step(browser, video + ".seeking&&Math.abs(" + video + ".currentTime-12)<0.01&&window.varnuTestSeeks===1",
             "the element seeking to 12 s");
        onMain([&] {
            player->seek(CMTimeMakeWithSeconds(12, 600), kCMTimeZero, kCMTimeZero,
                         [&](bool finished) { second = finished ? 1 : 0; });
        });
        if (!eventually([&] { return first.load() >= 0; }, 10s))
            throw std::runtime_error("the overtaken seek was never answered");
        // (The page has had the second seek once its media report after it comes back.)
        browser.evaluate("new Promise(r=>setTimeout(()=>r(true),0))");
        onMain([] {});
        step(browser, video + ".seeking", "the element still seeking");
        gate->set(true);
        step(browser, "!" + video + ".seeking&&" + video + ".currentTime>=12", "the element landed at 12 s");
        if (!eventually([&] { return second.load() >= 0; }, 10s))
            throw std::runtime_error("the second seek was never answered");
        if (browser.evaluateNumber("window.varnuTestSeeks") != 1)
            throw std::runtime_error("the element sought " +
                                     std::to_string(browser.evaluateNumber("window.varnuTestSeeks")) + " times");
        browser.evaluate("delete window.varnuTestSeeks");
    });
    ASSERT_EQ(failure, "");
    EXPECT_EQ(first.load(), 0) << "the overtaken seek was told it landed";
    EXPECT_EQ(second.load(), 1) << "the seek that landed was not told so";
}

// The window makes the element of a playing surface anew (a switch's verified picture become the
// film's, in a place of its own): the page carries the surface to the new element, where the same
// <video> plays on with its player and channel, nothing attached again, and a picture stands in
// every animation frame across the move. (Detached and attached anew, the element's film was
// fetched again from nothing: black, and the film stood, at each switch.)
TEST_F(WindowCanvasPlayback, ASurfaceWhoseElementTheWindowMakesAnewPlaysOnInTheNewOne) {
    open(varnu::testing::hlsFlashAndBeep());
    const std::string video = "document.querySelector('[data-surface] video')";
    pressAndPlayInTheVideoElement([&](HeadlessChromium& browser) {
        browser.evaluate("(function(){(" + video +
                         ").varnuFirst=true;window.varnuTestElement=document.querySelector('[data-surface]');"
                         "const seen=window.varnuTestFrames=[];const look=function(){if(window.varnuTestFramesDone)"
                         "return;const v=document.querySelector('[data-surface] video');"
                         "seen.push(!!v&&v.isConnected&&v.readyState>=2);requestAnimationFrame(look);};"
                         "requestAnimationFrame(look);})()");
        const double attaches = browser.evaluateNumber("window.varnuMedia.attaches");
        const double at = browser.evaluateNumber(video + ".currentTime");
        onMain([&] { screen->place = 1; });
        step(browser, "document.querySelector('[data-surface]')!==window.varnuTestElement",
             "the surface's new element");
        step(browser,
             "document.querySelectorAll('video').length===1&&" + video + ".varnuFirst===true&&!" + video + ".paused&&" +
                 video + ".currentTime>" + std::to_string(at + 0.5),
             "the same element playing on in the new one");
        browser.evaluate("window.varnuTestFramesDone=true");
        EXPECT_FALSE(browser.evaluateBool("window.varnuTestElement.isConnected"));
        EXPECT_EQ(browser.evaluateNumber("window.varnuMedia.attaches"), attaches) << "the surface attached again";
        EXPECT_EQ(browser.evaluateString(stats() + ".mode"), "video");
        EXPECT_EQ(browser.evaluateNumber("window.varnuTestFrames.filter(function(s){return !s;}).length"), 0)
            << "frames without the picture: " << browser.evaluate("window.varnuTestFrames").dump();
        browser.evaluate("delete window.varnuTestElement");
    });
}

// The player stops the item its element plays (a switch's commit stops the old film as the window
// makes the candidate's picture the film's, in an update that comes after the stop's word): the
// element stands on its last picture, paused, until it leaves the page, and lets the item go then.
// (Let go as the stop's word came, the film's place was black for a few frames at every switch.)
TEST_F(WindowCanvasPlayback, AStoppedItemsElementKeepsItsPictureUntilItLeavesThePage) {
    open(varnu::testing::hlsFlashAndBeep());
    const std::string video = "document.querySelector('[data-surface] video')";
    pressAndPlayInTheVideoElement([&](HeadlessChromium& browser) {
        browser.evaluate("window.varnuTestElement=" + video);
        const std::string element = "window.varnuTestElement";
        onMain([&] { player->replaceCurrentItem(nullptr); });
        step(browser,
             "(window.varnuMedia.picturesHeld||0)===1&&" + element + ".paused&&" + element + ".readyState>=2&&" +
                 element + ".hasAttribute('src')&&" + element + ".isConnected",
             "the stopped element on its last picture");
        onMain([&] { screen->surface = ""; });
        step(browser, "!" + element + ".isConnected&&!" + element + ".hasAttribute('src')",
             "the element gone with the item let go");
        browser.evaluate("delete window.varnuTestElement");
    });
}

// A seek asked for while the page decides on an item lands once the page plays it in <video>: at the
// element's seek there, or at once for the item's beginning, where the element starts. (It never
// completed: the player's seek waited for good.)
TEST_F(WindowCanvasPlayback, ASeekAskedForWhileThePageDecidesLandsOnTheVideoElement) {
    open(varnu::testing::hlsFlashAndBeep());
    const auto renditions = hlsWithRenditions();
    const auto channel = heldChannel();
    ASSERT_TRUE(channel);
    // Each next item's master is held at its first read (the app's codec probe): the page decides
    // on it only once the seek is asked for.
    std::atomic<int> mastersAsked{0};
    std::atomic<bool> released{true};
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        step(browser, stats() + ".mode==='video'&&typeof " + stats() + ".answered==='number'", "the video element");
        onMain([&] {
            serve(server, renditions, [&, master = "/hls/" + renditions.master](const LoopbackRequest& request) {
                if (request.path == master && !released.load()) {
                    mastersAsked.fetch_add(1);
                    eventually([&] { return released.load(); }, 20s);
                }
            });
        });
        for (const double to : {2.0, 0.0}) {
            const std::string what = "the seek to " + std::to_string(to) + " s";
            const auto answered = browser.evaluate(stats() + ".answered").get<std::uint64_t>();
            std::atomic<int> landed{-1};
            mastersAsked = 0;
            released = false;
            onMain([&] {
                item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(server.url("/hls/" + renditions.master))));
                player->replaceCurrentItem(item);
            });
            const bool asked = eventually([&] { return mastersAsked.load() > 0; }, 10s);
            if (asked) {
                onMain([&] {
                    player->seek(CMTimeMakeWithSeconds(to, 600), kCMTimeZero, kCMTimeZero,
                                 [&](bool done) { landed = done ? 1 : 0; });
                });
            }
            released = true;
            if (!asked) throw std::runtime_error("the next item's codecs were never read");
            step(browser, stats() + ".mode==='video'&&" + stats() + ".answered>" + std::to_string(answered),
                 "the page's decision on the next item");
            if (!eventually([&] { return landed.load() != -1; }, 20s)) throw std::runtime_error(what + " never landed");
            if (landed.load() != 1) throw std::runtime_error(what + " did not land");
            if (std::abs(CMTimeGetSeconds(item->currentTime()) - to) > 0.1)
                throw std::runtime_error(what + " left the item at " +
                                         std::to_string(CMTimeGetSeconds(item->currentTime())));
            if (to > 0) {
                step(browser,
                     "Math.abs(document.querySelector('[data-surface] video').currentTime-" + std::to_string(to) +
                         ")<0.1",
                     "the element at " + std::to_string(to) + " s");
            }
        }
    });
    serve(server, renditions);
}

// The page's picture-in-picture answers are outside input: a field of another kind than the page
// sends reads as missing, and the report is dropped without harm to the window's channel.
TEST_F(WindowCanvasPlayback, PictureInPictureAnswersOfTheWrongKindAreDroppedWithoutHarm) {
    pictureInPicture = WindowPictureInPicture::make(*windowHost, surfaces);
    auto channel = windowHost->mediaChannel(WindowPictureInPicture::channelName);
    for (const std::string report :
         {R"({"event":5})", R"({"event":"failed","id":1,"error":7,"message":[1]})",
          R"({"event":"stopped","surface":{}})", R"({"enabled":"yes","event":null})", R"([1,2])"}) {
        EXPECT_NO_THROW(channel->report(report)) << report;
    }
    mainExecutor().runUntilIdle();
}

// The layer's gravity reaches the page on both paths, while the film plays: in an area twice as
// wide as the 4:3 picture, aspect fit leaves black bars at its sides, aspect fill and resize show
// the picture there (cropped or stretched), as the screenshots' pixels say; covering the area, the
// app's pictures go at the area's width.
class WindowPictureFit : public WindowCanvasPlayback {
protected:
    // The colours of a screenshot at each of `xs` (fractions of the area's width) on the area's middle row.
    static std::vector<std::array<int, 3>> pixelsAt(HeadlessChromium& browser, const std::vector<double>& xs,
                                                    const std::string& name) {
        const auto box = browser.evaluate(
            "(()=>{const r=document.querySelector('[data-surface]').getBoundingClientRect();"
            "return {l:r.left,t:r.top,w:r.width,h:r.height,vw:innerWidth,vh:innerHeight,"
            "s:window.devicePixelRatio||1};})()");
        const auto path = varnu::testing::page::screenshot(browser, name);
        std::printf("[screen] %s\n", path.string().c_str());
        auto decoded = varnu::testing::runProcess(
            {"ffmpeg", "-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        if (decoded.exitCode != 0) throw std::runtime_error("the screenshot did not decode");
        const double scale = box["s"].get<double>();
        const int width = static_cast<int>(std::lround(box["vw"].get<double>() * scale));
        if (decoded.output.size() != static_cast<std::size_t>(width) *
                                         static_cast<std::size_t>(std::lround(box["vh"].get<double>() * scale)) * 3) {
            throw std::runtime_error("the screenshot is not of the page's size");
        }
        std::vector<std::array<int, 3>> colours;
        for (const double x : xs) {
            const int px = static_cast<int>((box["l"].get<double>() + x * box["w"].get<double>()) * scale);
            const int py = static_cast<int>((box["t"].get<double>() + 0.5 * box["h"].get<double>()) * scale);
            const std::size_t at = (static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + px) * 3;
            colours.push_back({static_cast<unsigned char>(decoded.output[at]),
                               static_cast<unsigned char>(decoded.output[at + 1]),
                               static_cast<unsigned char>(decoded.output[at + 2])});
        }
        return colours;
    }
    static bool dark(const std::array<int, 3>& c) { return c[0] + c[1] + c[2] < 40; }

    // Each gravity in turn on the layer (as the engine sets it), `element` the page's picture.
    // `sized`: the app's pictures come at the size the fit needs (a canvas): covering the 320x120
    // area, at its width (the source's own); fit in it, at its height.
    void followTheGravities(HeadlessChromium& browser, const std::string& element, const std::string& path,
                            bool sized = false) {
        struct Case {
            std::string_view gravity;
            std::string fit;
            bool barsAtTheSides;
        };
        const std::vector<Case> cases{{AVLayerVideoGravityResizeAspectFill, "cover", false},
                                      {AVLayerVideoGravityResize, "fill", false},
                                      {AVLayerVideoGravityResizeAspect, "contain", true}};
        for (const auto& c : cases) {
            onMain([&] { layer->setVideoGravity(c.gravity); });
            step(browser, "getComputedStyle(" + element + ").objectFit==='" + c.fit + "'", "the fit " + c.fit);
            if (sized) {
                step(browser, stats() + ".width===" + (c.barsAtTheSides ? "160" : "320"),
                     "pictures at the size of the fit " + c.fit);
            }
            varnu::testing::page::atRest(browser);
            const auto colours = pixelsAt(browser, {0.04, 0.5, 0.96}, path + "-" + c.fit);
            const auto &left = colours[0], &centre = colours[1], &right = colours[2];
            EXPECT_FALSE(dark(centre)) << c.fit;
            EXPECT_EQ(dark(left), c.barsAtTheSides) << c.fit << " left " << left[0] << "," << left[1] << "," << left[2];
            EXPECT_EQ(dark(right), c.barsAtTheSides)
                << c.fit << " right " << right[0] << "," << right[1] << "," << right[2];
        }
    }
};

TEST_F(WindowPictureFit, TheVideoElementFollowsTheLayersGravityWhilePlaying) {
    screen->wide = true;
    open(hlsOneColour());
    pressAndPlayInTheVideoElement([&](HeadlessChromium& browser) {
        followTheGravities(browser, "document.querySelector('[data-surface] video')", "video-fit");
    });
}

TEST_F(WindowPictureFit, TheCanvasFollowsTheLayersGravityWhilePlaying) {
    screen->wide = true;
    open(varnu::testing::hlsHEVC10EAC3Colours());
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-surface]");
        onMain([&] { player->play(); });
        step(browser, stats() + ".drawn>5&&" + stats() + ".mode==='canvas'", "pictures drawn");
        const std::string canvas = "document.querySelector('[data-surface] canvas')";
        step(browser, stats() + ".width===160", "pictures fit in the area");
        followTheGravities(browser, canvas, "canvas-fit", true);
    });
}

}  // namespace
}  // namespace platform
