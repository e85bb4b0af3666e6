// End to end with real input in Chromium: a node inside a button that listens for a long press
// hears the button held down there (and the release that ends it taps nothing), while a click on
// it still taps the button; and a button with a download hands its bytes to the browser, which
// saves them under the button's file name, and still runs its action.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"

namespace long_press_download_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;
using varnu::testing::page::see;
namespace fs = std::filesystem;

namespace {

// 300 KB of every byte value, so a text-mode or truncated save shows.
std::shared_ptr<const std::string> fileBytes() {
    std::string bytes;
    for (int i = 0; i < 300'000; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 251) & 0xff));
    return std::make_shared<const std::string>(std::move(bytes));
}

class Pad : public View {
public:
    Node body() override {
        Node poster = Rectangle().fill(Color::gray()).frame(120, 160);
        poster.onLongPressGesture(0.5, 10, [this] { presses = presses.get() + 1; }).accessibilityIdentifier("poster");
        Node card = Button(VStack(HorizontalAlignment::center, 8, {Text("card"), poster}),
                           [this] { taps = taps.get() + 1; });
        card.accessibilityIdentifier("card");
        Node save = Button("save", [this] { saves = saves.get() + 1; });
        save.download(bytes, "说明 file.bin").accessibilityIdentifier("save");
        return VStack(HorizontalAlignment::leading, 16,
                      {card, save,
                       Text("taps " + std::to_string(taps.get()) + " presses " + std::to_string(presses.get()) +
                            " saves " + std::to_string(saves.get()))
                           .accessibilityIdentifier("counts")})
            .padding(20);
    }

    std::shared_ptr<const std::string> bytes = fileBytes();
    State<int> taps{this, 0}, presses{this, 0}, saves{this, 0};
};

std::string shows(const std::string& text) {
    return "(document.querySelector('[data-testid=counts]')||{}).textContent===" + std::string("'") + text + "'";
}

class LongPressDownloadEndToEnd : public varnu::testing::ServedViewTest<Pad> {
protected:
    LongPressDownloadEndToEnd()
        : ServedViewTest("Pad", "Pad", "document.querySelector('[data-testid=counts]')!==null", "the pad") {}
};

}  // namespace

TEST_F(LongPressDownloadEndToEnd, AHeldPressRunsTheGestureAndAClickStillTapsTheButtonAroundIt) {
    run([&](HeadlessChromium& browser) {
        const Point poster = browser.centreOf("[data-testid=poster]");
        browser.mouseDown(poster);
        see(browser, shows("taps 0 presses 1 saves 0"), "the long press while the button is held");
        browser.mouseUp(poster);
        // The release made a click; a click afterwards is a tap of the card, and only that.
        browser.click(poster);
        see(browser, shows("taps 1 presses 1 saves 0"), "the click's tap");
    });
}

TEST_F(LongPressDownloadEndToEnd, ADownloadButtonHandsItsBytesToTheBrowser) {
    varnu::testing::ScratchDirectory downloads{"ui-downloads"};
    run([&](HeadlessChromium& browser) {
        browser.allowDownloads(downloads.path());
        browser.click("[data-testid=save]");
        see(browser, shows("taps 0 presses 0 saves 1"), "the button's action");
        const fs::path saved = downloads.path() / "说明 file.bin";
        // The browser may give the file its full size before the last bytes are in it: wait for
        // what it holds, not for its size.
        auto holdsTheBytes = [&] {
            if (!fs::exists(saved) || fs::file_size(saved) != view->bytes->size()) return false;
            std::ifstream in(saved, std::ios::binary);
            return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()} == *view->bytes;
        };
        if (!varnu::testing::eventually(holdsTheBytes, std::chrono::seconds(20))) {
            std::string names;
            for (const auto& entry : fs::directory_iterator(downloads.path()))
                names += entry.path().filename().string() + " ";
            throw std::runtime_error("the download never arrived whole: " + names);
        }
    });
    std::ifstream in(downloads.path() / "说明 file.bin", std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(got == *view->bytes);
}

}  // namespace long_press_download_end_to_end_tests
