// End to end: a burst of small updates, as a screen of posters arriving one by one gives. The window
// shows a shelf of forty spinners and takes its pictures one at a time, a render each, while the
// page's main thread is held, so that they arrive together; the page applies what arrived before a
// frame in one pass (never more than one pass a frame), and every picture ends up drawn in its place.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/HeadlessChromium.h"

namespace update_burst_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;

namespace {

constexpr int kSlots = 40;

// A 6 × 9 picture of one colour, as a 24-bit BMP file.
std::shared_ptr<const Bitmap> solidPicture(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    constexpr int width = 6, height = 9, stride = (width * 3 + 3) / 4 * 4;
    std::string bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    bytes += "BM";
    put(54 + stride * height, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(width, 4);
    put(height, 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(stride * height, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bytes.push_back(static_cast<char>(blue));
            bytes.push_back(static_cast<char>(green));
            bytes.push_back(static_cast<char>(red));
        }
        bytes.append(stride - width * 3, '\0');
    }
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->mimeType = "image/bmp";
    bitmap->bytes = std::move(bytes);
    bitmap->pixelWidth = width;
    bitmap->pixelHeight = height;
    return bitmap;
}

// Eight rows of five slots: a spinner until the slot's picture comes.
class Shelf : public View {
public:
    Node body() override {
        const auto& shown = pictures.get();
        std::vector<Node> rows;
        for (int row = 0; row < kSlots / 5; ++row) {
            std::vector<Node> slots;
            for (int column = 0; column < 5; ++column) {
                const std::size_t index = static_cast<std::size_t>(row * 5 + column);
                Node content = shown[index] ? Node(Image(shown[index]).resizable().scaledTo(ContentMode::fill))
                                            : Node(ProgressView());
                Node slot = ZStack({content});
                slot.frame(60, 90).accessibilityIdentifier("slot." + std::to_string(index));
                slots.push_back(std::move(slot));
            }
            rows.push_back(HStack(VerticalAlignment::center, 8, std::move(slots)));
        }
        return VStack(HorizontalAlignment::leading, 8, std::move(rows)).padding(16);
    }
    State<std::vector<std::shared_ptr<const Bitmap>>> pictures{this,
                                                               std::vector<std::shared_ptr<const Bitmap>>(kSlots)};
};

// Every slot shows its picture, decoded.
const char* allDrawn =
    "[...document.querySelectorAll('[data-testid^=\"slot.\"]')].length===40&&[...document.querySelectorAll("
    "'[data-testid^=\"slot.\"]')].every(s=>{const i=s.querySelector('img');return !!i&&i.complete&&"
    "i.naturalWidth===6;})";

}  // namespace

TEST(UpdateBurstEndToEnd, UpdatesArrivingBetweenTwoFramesAreAppliedInOnePassAndEveryPictureIsDrawn) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    auto shelf = std::make_shared<Shelf>();
    Window window(ViewNode(shelf, "Shelf"), &executor);
    executor.runUntilIdle();
    WindowHost host(window, {.title = "Shelf"});
    host.start();
    std::vector<std::shared_ptr<const Bitmap>> pictures;
    for (int i = 0; i < kSlots; ++i) {
        pictures.push_back(solidPicture(static_cast<std::uint8_t>(40 + i * 5), static_cast<std::uint8_t>(200 - i * 4),
                                        static_cast<std::uint8_t>(i * 6)));
    }

    std::atomic<bool> deliver{false}, done{false};
    std::string failure;
    struct Figures {
        double updates = 0, passes = 0, frames = 0, ticks = 0;
    } seen;
    std::thread person([&] {
        try {
            HeadlessChromium browser(480, 940);
            browser.open(host.url());
            if (!browser.waitFor("document.querySelectorAll('[data-testid^=\"slot.\"]').length===40&&"
                                 "!!window.varnuWindow&&window.varnuWindow.unsent===0",
                                 std::chrono::seconds(60)))
                throw std::runtime_error("the page never showed the shelf");
            // From here on: the frames the page draws, the passes that changed it (one mutation
            // record list per pass) and the updates it received.
            browser.evaluate(
                "window.burst={ticks:0,passes:0,updates:varnuWindow.updates,frames:varnuWindow.frames};"
                "new MutationObserver(()=>{burst.passes+=1;}).observe(document.getElementById('root'),"
                "{childList:true,subtree:true,attributes:true,characterData:true});"
                "(function tick(){burst.ticks+=1;requestAnimationFrame(tick);})();true");
            deliver = true;
            executor.enqueue([] {});  // wakes the window's thread to deliver
            // The pictures come while the page's main thread is held: they wait for it together.
            browser.evaluate("(()=>{const t=performance.now();while(performance.now()-t<400){}return true;})()");
            if (!browser.waitFor(allDrawn, std::chrono::seconds(30)))
                throw std::runtime_error("not every picture was drawn");
            seen.updates = browser.evaluateNumber("varnuWindow.updates-burst.updates");
            seen.frames = browser.evaluateNumber("varnuWindow.frames-burst.frames");
            seen.passes = browser.evaluateNumber("burst.passes");
            seen.ticks = browser.evaluateNumber("burst.ticks");
            const auto shot = std::filesystem::temp_directory_path() / "update-burst-shelf.png";
            browser.screenshot(shot);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    executor.runUntil([&] { return deliver.load() || done.load(); }, std::chrono::seconds(90));
    // One picture at a time, a render each: what forty posters arriving one after another give.
    for (int i = 0; i < kSlots && !done; ++i) {
        auto shown = shelf->pictures.get();
        shown[static_cast<std::size_t>(i)] = pictures[static_cast<std::size_t>(i)];
        shelf->pictures = std::move(shown);
        executor.runUntilIdle();
    }
    executor.runUntil([&] { return done.load(); }, std::chrono::seconds(90));
    person.join();
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_GE(seen.updates, 1);
    // Never more than one pass a frame (the first and last frame may each hold one).
    EXPECT_LE(seen.passes, seen.ticks + 1) << seen.updates << " updates";
    EXPECT_LE(seen.frames, seen.ticks + 1);
    EXPECT_GE(seen.frames, 1);
}

}  // namespace update_burst_end_to_end_tests
