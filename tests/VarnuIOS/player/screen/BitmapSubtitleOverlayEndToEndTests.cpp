// Bitmap subtitles from the real engine to the page: ffmpeg-made Matroska files with a PGS and with
// a DVB track (a white rectangle on a black picture) are played through the app's engine adapter;
// the controller's cue reaches the subtitle overlay, served to Chromium, where the screenshot shows
// the white bitmap exactly at the frame the overlay gives it and the black picture around it. An
// HDR picture's canvas shows the brightened (PQ-tagged) bitmap at its place too.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/player/HalvexEngineAdapter.h"
#include "VarnuIOS/player/PlaybackViews.h"
#include "VarnuIOS/player/SubtitleOverlayLayout.h"
#include "tests/VarnuIOS/player/FakePlaybackEngine.h"
#include "tests/VarnuIOS/player/SubtitleOverlayPage.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/subtitles/SubtitleTools.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using namespace platform::ui;

// 14 s of black 320x240 video; the subtitle track shows a 240 x 60 white rectangle at (40, 150) of
// its 320 x 240 canvas from 1 s to 12 s (long, so a loaded machine still finds the playhead in it),
// as PGS (copied) or re-encoded by ffmpeg as `codec`.
std::filesystem::path bitmapSubtitleFilm(const std::string& codec) {
    const auto sup = MediaFixtures::text("overlay-rect-3.sup", pgsStream(1, 12, 40, 150, 240, 60));
    return MediaFixtures::make("overlay-bitmap-" + codec + "-4.mkv",
                               {"-f",       "lavfi",      "-i",      "color=c=black:s=320x240:r=25",
                                "-i",       sup.string(), "-t",      "14",
                                "-map",     "0:v",        "-map",    "1",
                                "-c:v",     "libx264",    "-preset", "ultrafast",
                                "-pix_fmt", "yuv420p",    "-c:s",    codec});
}

// The RGB pixels of a PNG file, decoded by ffmpeg.
struct Screenshot {
    int width = 0, height = 0;
    std::string rgb;
    std::array<int, 3> at(double x, double y) const {
        const auto i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
};

Screenshot decodeScreenshot(const std::filesystem::path& png, int width, int height) {
    auto decoded = runProcess(
        {"ffmpeg", "-v", "error", "-i", png.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (decoded.exitCode != 0 || decoded.output.size() != static_cast<std::size_t>(width) * height * 3) {
        throw std::runtime_error("the screenshot is not " + std::to_string(width) + "x" + std::to_string(height) +
                                 " (" + std::to_string(decoded.output.size()) + " bytes)");
    }
    return {width, height, std::move(decoded.output)};
}

class BitmapSubtitleOverlayEndToEnd : public ::testing::Test {
protected:
    void TearDown() override {
        inspectedController.reset();
        for (int i = 0; i < 20; ++i) platform::mainExecutor().runUntilIdle();
        // A closed player's engine hands its remux session's teardown to a thread of its own: the test
        // ends only once every one of them has, so no pump still reads the fake server while it goes.
        EXPECT_TRUE(halvex::HLSVideoEngine::waitForEveryTeardown(60s));
        HalvexPlaybackController::setEngineFactory({});
    }

    template <class T>
    T drive(platform::Task<T> task) {
        platform::BlockingWaitOptions options;
        options.executor = &platform::mainExecutor();
        options.timeLimit = 60s;
        options.whileWaiting = [] { platform::mainExecutor().runUntilIdle(); };
        return platform::blockingWait(std::move(task), std::move(options));
    }

    // Serves `root` and, in Chromium, waits for the picture `selector`, takes a screenshot and
    // checks it: white at the centre of the picture's frame, black 12 points above and below it;
    // returns the picture's frame in the page relative to the overlay's layer (the picture's frame
    // box, in the layer's stack, in the layer's full-size frame).
    platform::CGRect screenshotCheck(Node root, const std::string& selector) {
        Window window(std::move(root));
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::atomic<bool> finished{false};
        std::string failure;
        nlohmann::json frame;
        const auto shot = scratch.path() / "overlay.png";
        std::thread person([&] {
            try {
                HeadlessChromium browser(480, 640);
                browser.open(host.url());
                const std::string img = "document.querySelector('" + selector + "')";
                if (!browser.waitFor(img + "&&" + img + ".complete&&" + img + ".naturalWidth>0", 30s)) {
                    throw std::runtime_error(
                        "the bitmap never showed: " +
                        browser.evaluateString("document.getElementById('root').innerHTML.slice(0,3000)"));
                }
                // The page reports its size after the first render, and the window lays out
                // again: measure once it has come to rest.
                page::unchanged(browser);
                // Against the overlay's whole box: the standard layout's picture layer, else the
                // canvas's frame.
                frame = browser.evaluate("(()=>{const i=" + img +
                                         ",r=i.getBoundingClientRect(),o=(i.closest("
                                         "'[data-testid=\"subtitle.picture\"]')||i.parentElement.parentElement"
                                         ".parentElement).getBoundingClientRect();return "
                                         "{x:r.left,y:r.top,w:r.width,h:r.height,"
                                         "ox:o.left,oy:o.top,vw:innerWidth,vh:innerHeight,dpr:devicePixelRatio};})()");
                browser.screenshot(shot);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            finished = true;
        });
        platform::mainExecutor().runUntil([&] { return finished.load(); }, 120s);
        person.join();
        platform::mainExecutor().runUntilIdle();
        EXPECT_EQ(failure, "");
        if (!failure.empty()) return {};
        EXPECT_EQ(frame["dpr"].get<double>(), 1.0);
        const auto pixels = decodeScreenshot(shot, frame["vw"].get<int>(), frame["vh"].get<int>());
        const double x = frame["x"].get<double>(), y = frame["y"].get<double>(), w = frame["w"].get<double>(),
                     h = frame["h"].get<double>();
        const auto centre = pixels.at(x + w / 2, y + h / 2);
        for (int c : centre) EXPECT_GE(c, 200) << "the bitmap's centre is not white";
        for (double probe : {y - 12, y + h + 12}) {
            if (probe < 0 || probe >= pixels.height) continue;
            for (int c : pixels.at(x + w / 2, probe)) EXPECT_LE(c, 40) << "around the bitmap is not the black picture";
        }
        metrics = window.metrics();
        return {{x - frame["ox"].get<double>(), y - frame["oy"].get<double>()}, {w, h}};
    }

    ScratchDirectory scratch{"bitmap-subtitle-e2e"};
    WindowMetrics metrics;
    std::shared_ptr<HalvexPlaybackController> inspectedController;
};

TEST_F(BitmapSubtitleOverlayEndToEnd, PGSAndDVBCuesOfTheRealEngineShowTheirBitmapAtTheirPlace) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (const std::string codec : {"copy", "dvbsub"}) {
        SCOPED_TRACE(codec);
        HalvexEngineAdapter::install({});
        const auto film = bitmapSubtitleFilm(codec);
        auto controller = HalvexPlaybackController::make();
        inspectedController = controller;
        ASSERT_TRUE(controller->engine) << controller->startupError->value_or("");
        drive(controller->load("file://" + film.string(), {}, 2.0));
        const auto tracks = controller->engine->subtitleTracks();
        ASSERT_EQ(tracks.size(), 1u);
        controller->engine->selectSubtitleTrack(static_cast<int>(tracks.front().id));
        controller->engine->play();
        // Playing on until the bitmap cue is published and the position is inside it; then pause.
        const halvex::SubtitleCue* shown = nullptr;
        auto cueAtPosition = [&] {
            platform::mainExecutor().runUntilIdle();
            controller->refreshSnapshot();
            const double position = controller->snapshot->position;
            for (const auto& cue : *controller->subtitleCues) {
                if (cue.body.asImage() && cue.startTime <= position && position + 0.5 < cue.endTime) {
                    shown = &cue;
                    return true;
                }
            }
            return false;
        };
        ASSERT_TRUE(eventually(cueAtPosition, 60s, [] { platform::mainExecutor().runUntilIdle(); }));
        controller->engine->pause();
        platform::mainExecutor().runUntilIdle();
        controller->refreshSnapshot();
        ASSERT_TRUE(cueAtPosition());
        const auto image = *shown->body.asImage();
        ASSERT_TRUE(image.cgImage);
        const long id = shown->id;

        const auto seen = screenshotCheck(view<SubtitleOverlayPage>(controller, 1.0),
                                          "img[data-testid=\"subtitle.image." + std::to_string(id) + "\"]");
        // Where the overlay puts it: the cue's rectangle (an eighth of the width from the left, three
        // quarters of the width wide, a quarter of the height high, centred at three quarters of the
        // height) of the picture's own rectangle (the 4:3 picture fitted in the window), no margin,
        // inside the insets where the picture reaches them.
        const auto fraction = SubtitleOverlayLayout::imageFraction(image);
        EXPECT_NEAR(fraction.origin.x, 0.125, 0.01);
        EXPECT_NEAR(fraction.size.width, 0.75, 0.01);
        EXPECT_NEAR(controller->snapshot->pictureAspectRatio, 320.0 / 240, 0.01);
        const auto picture = SubtitleOverlayLayout::pictureRect(metrics.width, metrics.height,
                                                                controller->snapshot->pictureAspectRatio,
                                                                controller->snapshot->pictureFillsView);
        auto expected = SubtitleOverlayLayout::imageFrame(
            fraction, picture.size.width, picture.size.height,
            std::max(0.0, metrics.safeAreaInsets.top - picture.origin.y),
            std::max(0.0, metrics.safeAreaInsets.bottom - (metrics.height - picture.origin.y - picture.size.height)),
            0);
        expected.origin.x += picture.origin.x;
        expected.origin.y += picture.origin.y;
        EXPECT_NEAR(seen.origin.x, expected.origin.x, 1.5);
        EXPECT_NEAR(seen.size.width, expected.size.width, 1.5);
        EXPECT_NEAR(seen.size.height, expected.size.height, 1.5);
        EXPECT_NEAR(seen.origin.y + seen.size.height / 2, expected.origin.y + expected.size.height / 2, 1.5);

        controller->engine->stop(true);
        inspectedController.reset();
        controller.reset();
        for (int i = 0; i < 20; ++i) platform::mainExecutor().runUntilIdle();
    }
}

TEST_F(BitmapSubtitleOverlayEndToEnd, TheHDRCanvasShowsTheBrightenedBitmapAtItsPlace) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    HalvexPlaybackController::setEngineFactory([] {
        auto engine = std::make_unique<FakePlaybackEngine>();
        engine->format = halvex::VideoFormat::hdr10;
        engine->time = 2;
        return engine;
    });
    auto controller = HalvexPlaybackController::make();
    inspectedController = controller;
    controller->refreshSnapshot();
    ASSERT_EQ(controller->snapshot->videoFormat, VarnuVideoFormat::hdr10);
    // A 240 x 60 white bitmap at (40, 150) of a 320 x 240 canvas, premultiplied.
    halvex::SubtitleImage image;
    image.cgImage = platform::CGImage::make(240, 60, 240 * 4, std::vector<std::uint8_t>(240 * 60 * 4, 255));
    image.position = {{0.125, 0.625}, {0.75, 0.25}};
    image.canvasSize = {320, 240};
    halvex::SubtitleCue cue;
    cue.id = 31;
    cue.startTime = 1;
    cue.endTime = 5;
    cue.body = halvex::SubtitleCue::Body::image(image);
    controller->subtitleCues = std::vector<halvex::SubtitleCue>{cue};

    const auto seen = screenshotCheck(view<SubtitleOverlayPage>(controller, 3.0),
                                      "img[data-testid=\"subtitle.hdr.image.31\"]");
    // The canvas's rule: left edge at an eighth of the width, top at 150/240 of the height.
    EXPECT_NEAR(seen.origin.x, metrics.width * 0.125, 1.5);
    EXPECT_NEAR(seen.origin.y,
                std::min(std::max(metrics.height * 0.625, metrics.safeAreaInsets.top),
                         metrics.height - metrics.safeAreaInsets.bottom - metrics.height * 0.25),
                1.5);
    EXPECT_NEAR(seen.size.width, metrics.width * 0.75, 1.5);
}

}  // namespace
}  // namespace varnu::testing
