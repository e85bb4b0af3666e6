// End to end with real input in Chromium: a node inside a button that listens for a long press
// hears the button held down there (and the release that ends it taps nothing), while a click on
// it still taps the button; a finger does the same, and a finger held still on a button with a
// menu opens the menu there (a tap still taps the button, a finger that travels opens nothing); and
// the mouse held there opens it too, as a secondary click does; and
// a button with a download hands its bytes to the browser, which saves them under the button's file
// name, and still runs its action.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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
        Node note = Button(Text("note").frame(200, 60), [this] { notes = notes.get() + 1; });
        note.contextMenu({Button("pin", [this] { pins = pins.get() + 1; }).accessibilityIdentifier("note.pin")})
            .accessibilityIdentifier("note");
        return VStack(HorizontalAlignment::leading, 16,
                      {card, save, note,
                       Text("taps " + std::to_string(taps.get()) + " presses " + std::to_string(presses.get()) +
                            " saves " + std::to_string(saves.get()))
                           .accessibilityIdentifier("counts"),
                       Text("notes " + std::to_string(notes.get()) + " pins " + std::to_string(pins.get()))
                           .accessibilityIdentifier("notes")})
            .padding(20);
    }

    std::shared_ptr<const std::string> bytes = fileBytes();
    State<int> taps{this, 0}, presses{this, 0}, saves{this, 0}, notes{this, 0}, pins{this, 0};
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

TEST_F(LongPressDownloadEndToEnd, AFingerHeldRunsTheGestureOrOpensTheMenuAndATapStillTaps) {
    const std::string notes = "(document.querySelector('[data-testid=notes]')||{}).textContent";
    const std::string menuOpen = "!!document.querySelector('.ctxmenu[data-menu-for]:not([hidden])')";
    run([&](HeadlessChromium& browser) {
        const Point poster = browser.centreOf("[data-testid=poster]");
        if (!browser.longPress(poster, shows("taps 0 presses 1 saves 0")))
            throw std::runtime_error("the finger's long press ran no gesture");
        browser.tap(poster);
        see(browser, shows("taps 1 presses 1 saves 0"), "the finger's tap of the card");
        // Held on the note: its menu opens where the finger is, and stays once it is lifted; the
        // menu's button runs and closes it.
        const Point note = browser.centreOf("[data-testid=note]");
        if (!browser.longPress(note, menuOpen)) throw std::runtime_error("the finger held on the note opened no menu");
        varnu::testing::page::settle(browser);
        see(browser, menuOpen + "&&" + notes + "==='notes 0 pins 0'", "the menu open after the lift");
        const Point pin = browser.centreOf("[data-testid='note.pin']");
        if (std::abs(pin.y - note.y) > 80) throw std::runtime_error("the menu opened away from the finger");
        varnu::testing::page::screenshot(browser, "finger-menu");
        browser.tap(pin);
        see(browser, "!(" + menuOpen + ")&&" + notes + "==='notes 0 pins 1'", "the menu's button run");
        // Held again, then a tap on the page's text beside it: the menu closes and nothing runs.
        if (!browser.longPress(note, menuOpen)) throw std::runtime_error("the finger held again opened no menu");
        browser.tap(browser.centreOf("[data-testid=notes]"));
        see(browser, "!(" + menuOpen + ")&&" + notes + "==='notes 0 pins 1'", "the menu closed by a tap beside it");
        // A tap taps the note; a finger that travels while held opens no menu.
        browser.tap(note);
        see(browser, notes + "==='notes 1 pins 1'", "the note tapped");
        browser.touchDown(note);
        browser.touchMove({note.x + 30, note.y});
        const bool opened = browser.waitFor(menuOpen, std::chrono::milliseconds(1500));
        browser.touchUp();
        if (opened) throw std::runtime_error("a finger that travelled opened the menu");
    });
}

// The mouse's main button held still on a node with a menu opens the menu there, as a long press
// does on the platform whatever presses (a chat message held with a mouse); its release taps
// nothing, a click still taps, and a secondary click still opens the menu.
TEST_F(LongPressDownloadEndToEnd, TheMouseHeldOpensTheMenuAndItsReleaseTapsNothing) {
    const std::string notes = "(document.querySelector('[data-testid=notes]')||{}).textContent";
    const std::string menuOpen = "!!document.querySelector('.ctxmenu[data-menu-for]:not([hidden])')";
    run([&](HeadlessChromium& browser) {
        const Point note = browser.centreOf("[data-testid=note]");
        browser.mouseDown(note);
        see(browser, menuOpen, "the menu opened under the held mouse");
        browser.mouseUp(note);
        varnu::testing::page::settle(browser);
        see(browser, menuOpen + "&&" + notes + "==='notes 0 pins 0'", "the menu open after the release");
        const Point pin = browser.centreOf("[data-testid='note.pin']");
        if (std::abs(pin.y - note.y) > 80) throw std::runtime_error("the menu opened away from the mouse");
        browser.click(pin);
        see(browser, "!(" + menuOpen + ")&&" + notes + "==='notes 0 pins 1'", "the menu's button run");
        browser.click(note);
        see(browser, "!(" + menuOpen + ")&&" + notes + "==='notes 1 pins 1'", "the note clicked");
        browser.secondaryClick(note);
        see(browser, menuOpen + "&&" + notes + "==='notes 1 pins 1'", "the menu opened by a secondary click");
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
