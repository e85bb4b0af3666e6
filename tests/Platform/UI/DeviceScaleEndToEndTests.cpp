// End to end in Chromium at a laptop's screen of 1.25 and 1.5 device pixels a point, read from the
// pixels of a screenshot (one a device pixel): a separator is a hairline of one device pixel
// wherever it stands, never missing, never two pixels, nor a faint smear across two.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/ServedScreenshot.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Process.h"

namespace device_scale_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::HeadlessChromium;

// Separators at offsets that fall on every fraction of a device pixel: between blocks of heights
// that step by a tenth of a point, and between the rows of a list.
class Separators : public View {
public:
    Node body() override {
        std::vector<Node> stack;
        for (int i = 0; i < 10; ++i) {
            Node block = Rectangle();
            block.fill(Color::black());
            block.frame(std::nullopt, 9 + i * 0.1);
            stack.push_back(block);
            Node line = Divider();
            line.accessibilityIdentifier("divider." + std::to_string(i));
            stack.push_back(line);
        }
        std::vector<Node> rows;
        for (int i = 0; i < 6; ++i) {
            Node row = Text("row " + std::to_string(i));
            row.frame(std::nullopt, 20.3 + i * 0.15).accessibilityIdentifier("row." + std::to_string(i));
            rows.push_back(row);
        }
        Node list = List(rows);
        list.frame(std::nullopt, 220);
        stack.push_back(list);
        Node page = VStack(HorizontalAlignment::leading, 0, stack);
        page.background(Color::black());
        return page;
    }
};

struct Pixels {
    int width = 0, height = 0;
    std::string rgb;
    int brightness(int x, int y) const {
        const auto i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
        return (static_cast<unsigned char>(rgb[i]) + static_cast<unsigned char>(rgb[i + 1]) +
                static_cast<unsigned char>(rgb[i + 2])) /
               3;
    }
};

// The device rows lit in column `x` between device rows `from` and `to` (the black around them is 0).
std::vector<int> litRows(const Pixels& pixels, int x, int from, int to) {
    std::vector<int> lit;
    for (int y = std::max(from, 0); y < std::min(to, pixels.height); ++y) lit.push_back(pixels.brightness(x, y));
    return lit;
}

// How the separator's rows read against the surface around it (the first row given): "" when it is
// one device row of the brightness `shade` holds (the first separator's), else what it is.
std::string hairlineFault(const std::vector<int>& rows, int& shade) {
    int count = 0, level = 0;
    for (int v : rows)
        if (std::abs(v - rows.front()) > 6) {
            ++count;
            level = std::max(level, std::abs(v - rows.front()));
        }
    if (count == 0) return "missing";
    if (count > 1) return std::to_string(count) + " device rows";
    if (shade && std::abs(level - shade) > 6)
        return "of contrast " + std::to_string(level) + " against " + std::to_string(shade);
    shade = level;
    return "";
}

TEST(DeviceScaleEndToEnd, SeparatorsAreOneDevicePixelWhereverTheyStandAtAFractionalScale) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (const double scale : {1.25, 1.5}) {
        platform::MainExecutor executor;
        Window window(ViewNode(std::make_shared<Separators>(), "Separators"), &executor);
        window.setSystemColorScheme(ColorScheme::dark);
        WindowHost host(window, {.title = "Separators"});
        host.start();
        json boxes;
        char file[64];
        std::snprintf(file, sizeof file, "device-scale-separators-%.2f.png", scale);
        const std::string failure = varnu::testing::alongside(executor, [&] {
            HeadlessChromium browser(420, 700, varnu::testing::ChromiumBuild::headlessShell,
                                     varnu::testing::ScrollBars::hidden, scale);
            browser.open(host.url());
            // The window follows the device's scheme its page tells: the browser's is dark too.
            browser.devtools("Emulation.setEmulatedMedia",
                             {{"features", json::array({{{"name", "prefers-color-scheme"}, {"value", "dark"}}})}});
            if (!browser.waitFor("window.devicePixelRatio===" + std::to_string(scale) +
                                 "&&(document.getElementById('root')||{}).className==='dark'" +
                                 "&&!!document.querySelector('[data-testid=\"row.5\"]')&&"
                                 // the window's layout for this page's own size, not another's zoomed
                                 "window.varnuWindow!==undefined&&!document.getElementById('root').style.zoom&&"
                                 "document.getElementById('root').getBoundingClientRect().height>600"))
                throw std::runtime_error("the page never stood at its scale");
            boxes = browser.evaluate(
                "(function(){const out={dividers:[],rows:[]};"
                "document.querySelectorAll('[data-testid^=\"divider.\"]').forEach(function(e){"
                "const r=e.getBoundingClientRect();out.dividers.push([r.top,r.bottom]);});"
                "document.querySelectorAll('[data-testid^=\"row.\"]').forEach(function(e){"
                "const r=(e.closest('.list>*')||e).getBoundingClientRect();out.rows.push([r.top,r.bottom,r.left]);});"
                "out.vw=innerWidth;out.vh=innerHeight;return out;})()");
            browser.screenshot(varnu::testing::servedScreenshotPath(file));
        });
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
        std::printf("[screen] %s\n", varnu::testing::servedScreenshotPath(file).c_str());
        auto decoded = varnu::testing::runProcess({"ffmpeg", "-v", "error", "-i",
                                                   varnu::testing::servedScreenshotPath(file).string(), "-f",
                                                   "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(decoded.exitCode, 0);
        Pixels pixels;
        pixels.width = static_cast<int>(std::lround(boxes["vw"].get<double>() * scale));
        pixels.height = static_cast<int>(std::lround(boxes["vh"].get<double>() * scale));
        pixels.rgb = decoded.output;
        ASSERT_EQ(pixels.rgb.size(), static_cast<std::size_t>(pixels.width) * pixels.height * 3);
        const int x = pixels.width / 2;
        int dividerShade = 0, rowShade = 0;
        for (std::size_t i = 0; i < boxes["dividers"].size(); ++i) {
            const double top = boxes["dividers"][i][0];
            const auto rows = litRows(pixels, x, static_cast<int>(std::floor(top * scale)) - 2,
                                      static_cast<int>(std::ceil(top * scale)) + 4);
            EXPECT_EQ(hairlineFault(rows, dividerShade), "")
                << "scale " << scale << ", separator " << i << " at " << top << ": " << json(rows).dump();
        }
        // A list row's separator is its lower edge (the text above it is away from the middle column).
        for (std::size_t i = 0; i + 1 < boxes["rows"].size(); ++i) {
            const double bottom = boxes["rows"][i][1];
            const int left = static_cast<int>(std::ceil((boxes["rows"][i][2].get<double>() + 24) * scale));
            const auto rows = litRows(pixels, left, static_cast<int>(std::floor(bottom * scale)) - 3,
                                      static_cast<int>(std::ceil(bottom * scale)) + 2);
            EXPECT_EQ(hairlineFault(rows, rowShade), "")
                << "scale " << scale << ", list row " << i << " ending at " << bottom << ": " << json(rows).dump();
        }
    }
}

}  // namespace device_scale_end_to_end_tests
