#pragma once
// The suites that read what the page drew from the pixels of a screenshot: a view served in a window
// to headless Chromium, the boxes measured there and the screenshot taken right after, decoded by
// ffmpeg.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

namespace varnu::testing {

// A screenshot's pixels, RGB, one a CSS pixel (the browser draws at a scale of 1).
struct ScreenshotPixels {
    int width = 0, height = 0;
    std::string rgb;
    std::array<int, 3> at(int x, int y) const {
        const auto i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
};

// Where the screenshot named `file` is kept: the tests' screenshot folder.
inline std::filesystem::path servedScreenshotPath(const std::string& file) { return screenshotFolder() / file; }

// What a served view looked like: the boxes the look measured and the screenshot's pixels.
struct ServedLook {
    nlohmann::json boxes;
    ScreenshotPixels pixels;
};

// Serves `view` (named `name` in its window and page) to a browser of `width` x `height` CSS pixels,
// runs `look` there (it waits for what it measures and returns the boxes) into `boxes`, then takes a
// screenshot, kept in the test's temporary folder as `file`. A failure of the page is fatal.
inline void lookAtServedView(std::shared_ptr<platform::ui::View> view, const char* name, int width, int height,
                             const std::string& file, const std::function<nlohmann::json(HeadlessChromium&)>& look,
                             nlohmann::json& boxes) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    platform::ui::Window window(platform::ui::ViewNode(std::move(view), name), &executor);
    platform::ui::WindowHost host(window, {.title = name});
    host.start();
    const std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            boxes = look(browser);
            browser.screenshot(servedScreenshotPath(file));
        },
        width, height);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// The same, the boxes holding the page's innerWidth and innerHeight as "vw" and "vh", and the
// screenshot decoded by ffmpeg into `out`'s pixels. A failure of the decoding is fatal too.
inline void lookAtServedView(std::shared_ptr<platform::ui::View> view, const char* name, int width, int height,
                             const std::string& file, const std::function<nlohmann::json(HeadlessChromium&)>& look,
                             ServedLook& out) {
    ASSERT_NO_FATAL_FAILURE(lookAtServedView(std::move(view), name, width, height, file, look, out.boxes));
    auto decoded = runProcess({"ffmpeg", "-v", "error", "-i", servedScreenshotPath(file).string(), "-f", "rawvideo",
                               "-pix_fmt", "rgb24", "-"});
    const int vw = out.boxes["vw"], vh = out.boxes["vh"];
    ASSERT_EQ(decoded.exitCode, 0);
    ASSERT_EQ(decoded.output.size(), static_cast<std::size_t>(vw) * vh * 3);
    out.pixels = {vw, vh, std::move(decoded.output)};
}

}  // namespace varnu::testing
