// The HDR subtitle canvas in Chromium: a rich-text cue over an HDR picture is drawn with each run's
// own size, weight, colour, italic, underline, strike-through and named font (read from the page's
// computed styles, the font from the run's measured width, the colours from a screenshot), and
// white text at a gain of 1.45 is asked for in extended-range sRGB above standard white.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/player/PlaybackViews.h"
#include "tests/VarnuIOS/player/FakePlaybackEngine.h"
#include "tests/VarnuIOS/player/SubtitleOverlayPage.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using namespace platform::ui;

halvex::SubtitleTextRun run(std::string text) {
    halvex::SubtitleTextRun r;
    r.text = std::move(text);
    return r;
}

class HDRCanvasInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        HalvexPlaybackController::setEngineFactory([this] {
            auto made = std::make_unique<FakePlaybackEngine>();
            engine = made.get();
            return made;
        });
        controller = HalvexPlaybackController::make();
        engine->format = halvex::VideoFormat::hdr10;
        engine->time = 2;
        engine->changed();
    }
    void TearDown() override {
        controller.reset();
        for (int i = 0; i < 20; ++i) platform::mainExecutor().runUntilIdle();
        HalvexPlaybackController::setEngineFactory(nullptr);
    }
    void showCue(std::vector<halvex::SubtitleTextRun> runs) {
        halvex::SubtitleCue cue;
        cue.id = 7;
        cue.startTime = 0;
        cue.endTime = 60;
        cue.body = halvex::SubtitleCue::Body::richText(std::move(runs));
        controller->subtitleCues = std::vector<halvex::SubtitleCue>{cue};
    }
    // Serves the canvas at `headroom`, waits in Chromium for the cue's label, then runs `look`.
    void browse(double headroom, const std::function<void(HeadlessChromium&)>& look) {
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        Window window(view<SubtitleOverlayPage>(controller, headroom));
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::atomic<bool> finished{false};
        std::string failure;
        std::thread person([&] {
            try {
                HeadlessChromium browser(640, 480);
                browser.open(host.url());
                if (!browser.waitFor(label() + "!==null&&" + label() + ".querySelectorAll('span.text>span').length>0",
                                     30s))
                    throw std::runtime_error("the label never showed: " +
                                             browser.evaluateString("document.getElementById('root').innerHTML"));
                // The page reports its size after the first render and the window lays out again:
                // look once it has come to rest.
                page::unchanged(browser);
                look(browser);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            finished = true;
        });
        platform::mainExecutor().runUntil([&] { return finished.load(); }, 120s);
        person.join();
        platform::mainExecutor().runUntilIdle();
        EXPECT_EQ(failure, "");
    }
    static std::string label() { return "document.querySelector('[data-testid=\"subtitle.hdr.7\"]')"; }
    // The computed styles of the label's run `index`.
    static nlohmann::json runStyle(HeadlessChromium& browser, int index) {
        return browser.evaluate("(()=>{const s=" + label() + ".querySelectorAll('span.text>span')[" +
                                std::to_string(index) +
                                "],c=getComputedStyle(s),r=s.getBoundingClientRect();return {color:c.color,"
                                "weight:c.fontWeight,size:c.fontSize,style:c.fontStyle,decoration:c.textDecorationLine,"
                                "family:c.fontFamily,x:r.left,y:r.top,w:r.width,h:r.height,text:s.textContent};})()");
    }

    FakePlaybackEngine* engine = nullptr;
    std::shared_ptr<HalvexPlaybackController> controller;
    ScratchDirectory scratch{"hdr-canvas-e2e"};
};

TEST_F(HDRCanvasInBrowser, EachRunShowsItsOwnStyles) {
    auto red = run("RED");
    red.color = halvex::SubtitleColor{255, 0, 0};
    red.isBold = true;
    red.fontSize = 24;  // 24 × 30 / 16 = 45 points
    auto green = run("GREEN");
    green.color = halvex::SubtitleColor{0, 255, 0};
    green.isItalic = true;
    green.isUnderlined = true;
    auto blue = run("BLUE");
    blue.color = halvex::SubtitleColor{0, 0, 255};
    blue.isStruckThrough = true;
    auto serif = run("Serif");
    serif.fontName = "DejaVu Serif";
    auto missing = run("Sans");
    missing.fontName = "No Such Font Family";
    showCue({red, green, blue, serif, missing});
    const auto shot = scratch.path() / "canvas.png";
    std::vector<nlohmann::json> styles;
    double serifWidth = 0, sansWidth = 0;
    int width = 0, height = 0;
    browse(1.0, [&](HeadlessChromium& browser) {
        width = static_cast<int>(browser.evaluateNumber("innerWidth"));
        height = static_cast<int>(browser.evaluateNumber("innerHeight"));
        for (int i = 0; i < 5; ++i) styles.push_back(runStyle(browser, i));
        // What "Serif" measures in the named font and in the page's own font.
        serifWidth = browser.evaluateNumber(
            "(()=>{const c=document.createElement('canvas').getContext('2d');c.font='30px \"DejaVu Serif\"';"
            "return c.measureText('Serif').width;})()");
        sansWidth = browser.evaluateNumber(
            "(()=>{const c=document.createElement('canvas').getContext('2d');c.font='600 30px '+getComputedStyle(" +
            label() + ".querySelectorAll('span.text>span')[4]).fontFamily;return c.measureText('Serif').width;})()");
        browser.screenshot(shot);
    });
    ASSERT_EQ(styles.size(), 5u);
    EXPECT_EQ(styles[0]["color"], "rgb(255, 0, 0)");
    EXPECT_EQ(styles[0]["weight"], "700");
    EXPECT_EQ(styles[0]["size"], "45px");
    EXPECT_EQ(styles[1]["color"], "rgb(0, 255, 0)");
    EXPECT_EQ(styles[1]["style"], "italic");
    EXPECT_EQ(styles[1]["decoration"], "underline");
    EXPECT_EQ(styles[1]["weight"], "600");  // the semibold system font
    EXPECT_EQ(styles[2]["color"], "rgb(0, 0, 255)");
    EXPECT_EQ(styles[2]["decoration"], "line-through");
    EXPECT_EQ(styles[2]["style"], "normal");
    EXPECT_EQ(styles[3]["family"].get<std::string>().rfind("\"DejaVu Serif\"", 0), 0u) << styles[3]["family"];
    EXPECT_EQ(styles[3]["weight"], "400");
    EXPECT_NEAR(styles[3]["w"].get<double>(), serifWidth, 1.0);  // drawn in the named font
    EXPECT_GT(std::abs(serifWidth - sansWidth), 2.0);            // which a fallback would not match
    EXPECT_EQ(styles[4]["family"].get<std::string>().find("No Such"), std::string::npos);  // the system font
    EXPECT_EQ(styles[4]["weight"], "600");

    // In the picture: each coloured run has pixels of its colour inside its box.
    const auto decoded = runProcess(
        {"ffmpeg", "-v", "error", "-i", shot.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(decoded.exitCode, 0);
    ASSERT_EQ(decoded.output.size(), static_cast<std::size_t>(width) * height * 3);
    auto strongest = [&](const nlohmann::json& box, int channel) {
        int best = 0;
        for (int y = static_cast<int>(box["y"].get<double>()); y < box["y"].get<double>() + box["h"].get<double>();
             ++y) {
            for (int x = static_cast<int>(box["x"].get<double>()); x < box["x"].get<double>() + box["w"].get<double>();
                 ++x) {
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                const auto* p = reinterpret_cast<const unsigned char*>(decoded.output.data()) + (y * width + x) * 3;
                // How much this channel stands above the other two.
                const int other = std::max(p[(channel + 1) % 3], p[(channel + 2) % 3]);
                best = std::max(best, p[channel] - other);
            }
        }
        return best;
    };
    EXPECT_GE(strongest(styles[0], 0), 200) << "no red in the red run";
    EXPECT_GE(strongest(styles[1], 1), 200) << "no green in the green run";
    EXPECT_GE(strongest(styles[2], 2), 200) << "no blue in the blue run";
    EXPECT_LT(strongest(styles[2], 0), 60) << "the blue run shows red";
}

TEST_F(HDRCanvasInBrowser, WhiteTextAtTheFullGainIsAskedForAboveStandardWhite) {
    auto white = run("BRIGHT");
    auto grey = run("GREY");
    grey.color = halvex::SubtitleColor{102, 102, 102};  // 0.4 × 1.45 = 0.58: inside the standard range
    showCue({white, grey});
    std::vector<nlohmann::json> styles;
    bool highRangeScreen = true;
    browse(3.0, [&](HeadlessChromium& browser) {
        for (int i = 0; i < 2; ++i) styles.push_back(runStyle(browser, i));
        highRangeScreen = browser.evaluateBool("matchMedia('(dynamic-range: high)').matches");
    });
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_EQ(styles[0]["color"], "color(srgb 1.45 1.45 1.45)");
    EXPECT_EQ(styles[1]["color"], "rgb(148, 148, 148)");
    // This machine's headless screen has no extended range: the page shows that colour as white.
    EXPECT_FALSE(highRangeScreen);
}

}  // namespace
}  // namespace varnu::testing
