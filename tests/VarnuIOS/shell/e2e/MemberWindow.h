#pragma once
// The member's window as the app runs it, for the suites that walk its screens in Chromium: the
// app's root view on the main executor and the system clock, the real playback engine drawing into
// the window, a fake portal (a signed-in member, a chat room with a few messages) and a fake Emby
// server with three libraries (sixty films, two series of two seasons, a documentary shelf), posters,
// backdrops and cast pictures, one film in two versions, four titles to continue (an episode of 港湾故事
// first, the newest, then three films: the home's shelf reads "4 部"), every film playable from an
// ffmpeg-made H.264/AAC clip. A person's steps run in a browser of the size asked for while the
// test thread runs the main executor.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/KeptBrowser.h"
#include "tests/support/core/StraySettings.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/FakePortal.h"

namespace platform::ui {
class Window;
class WindowHost;
}  // namespace platform::ui

namespace varnu {
struct VarnuAppServices;
class ClientDiagnostics;
}  // namespace varnu

namespace varnu::testing {

class NetworkSwitch;

class MemberWindow : public ::testing::Test {
protected:
    // Out of line: the window and its host are only declared here, so a test file needs neither's
    // header of its own.
    MemberWindow();
    ~MemberWindow() override;
    void SetUp() override;
    void TearDown() override;

    // Starts the app's window (once per test) and its media attachment.
    void startApp();
    // Between two browse()s: ends the app's window, waits until every task it started has ended,
    // and starts it again on what it left on disk (its settings, keychain, caches and the files of
    // its screens), as the app starts anew. The process's shared caches stay.
    void restartApp();
    // Ends the app's window, its media attachment and its host, in the app's order.
    void endApp();
    // Runs `steps` in a browser of `width` × `height` at the window; returns what they threw.
    std::string browse(const std::function<void(HeadlessChromium&)>& steps, int width = 430, int height = 932,
                       std::chrono::seconds limit = std::chrono::seconds(400),
                       ChromiumBuild build = ChromiumBuild::headlessShell);
    // The same in `browser`, which the suite keeps from one walk to the next (its walks of one size,
    // made with the suite's scrollBars and deviceScale): the window opens in a page of its own, closed
    // once the steps end, so each walk starts on a fresh page without a browser started for it.
    std::string browse(HeadlessChromium& browser, const std::function<void(HeadlessChromium&)>& steps,
                       std::chrono::seconds limit = std::chrono::seconds(400));
    // The same in the browser `kept` holds for walks of `width` x `height` (a new one when the last
    // walk was of another size or failed).
    std::string browse(KeptBrowser& kept, const std::function<void(HeadlessChromium&)>& steps, int width = 430,
                       int height = 932, std::chrono::seconds limit = std::chrono::seconds(400));
    std::string url() const;

    // ---- a person's moves (all through real input; scripts only read the page)
    static std::string control(const std::string& identifier);
    static std::string element(const std::string& identifier);
    static std::string present(const std::string& identifier);
    static std::string absent(const std::string& identifier);
    // The watch home lists each of the server's three libraries (its heading counts its rows, the
    // recently added one with them: 4 个). Their rows take their heights whether built or not, and
    // the home builds only the rows near the view: a row far below stays a placeholder, which a
    // wait for its controls would miss.
    static std::string everyLibraryListed();
    // Waits for `condition`; throws what the page shows when it never holds.
    static void see(HeadlessChromium& browser, const std::string& condition, const std::string& what,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits until the control is on screen at rest, with nothing over its centre.
    static void inSight(HeadlessChromium& browser, const std::string& identifier);
    // Turns the wheel over the scroll view holding the control until all of it is in view.
    static void reveal(HeadlessChromium& browser, const std::string& identifier);
    // Turns the wheel down over the scroll view until the control stands in its sight (a lazy page
    // builds only the rows near its view), then brings all of it into view.
    static void revealBelow(HeadlessChromium& browser, const std::string& scrollView, const std::string& identifier);
    static void tap(HeadlessChromium& browser, const std::string& identifier);
    // Waits until the scroll view stands still over three frames (a wheel's smooth scroll has ended).
    static void scrollRests(HeadlessChromium& browser, const std::string& identifier);
    // Turns the wheel over the scroll view until it stands at its top.
    static void wheelToTop(HeadlessChromium& browser, const std::string& identifier);
    // Turns the wheel over the scroll view until it stands at its top, and waits until the window
    // has heard it rest there. A page opened next (a suite's next pass) stands each list where the
    // window last saw it rest: a pass that leaves a list scrolled down opens the next one so.
    static void leaveAtTop(HeadlessChromium& browser, const std::string& identifier);
    // The field under the identifier (the element itself or the input inside it).
    static std::string field(const std::string& identifier);
    // Waits until the window's page opened in `browser` runs its script.
    static void openedWindow(HeadlessChromium& browser);
    // Runs `person` on a thread of its own while this thread runs the main executor, until the
    // person is done (at most `limit`) and then until it is idle; returns what the person threw.
    static std::string walk(const std::function<void()>& person, std::chrono::seconds limit);
    // Signs in to the fake Emby server from the watch tab's card and closes the notice.
    void signInToEmby(HeadlessChromium& browser);
    // Adds `url` as the member's second route through the watch home's routes dialog, the first
    // staying the one in use, and closes the dialog.
    static void addSecondRoute(HeadlessChromium& browser, const std::string& url);
    // The film of the favourites' shelf opened from the watch tab and played until its picture shows
    // and runs (on the <video> path: the films are H.264 and AAC).
    static void playFilm(HeadlessChromium& browser);
    // A script: the film's element plays, past `seconds`.
    static std::string filmPlaysPast(double seconds);
    // Where the film's element stands (seconds), -1 without one.
    static double filmTime(HeadlessChromium& browser);
    // Waits for two frames of the page (a patch applied and drawn).
    static void settle(HeadlessChromium& browser);
    // Saves a PNG of the page under the build tree's screenshot folder; returns its path.
    static std::filesystem::path screenshot(HeadlessChromium& browser, const std::string& name);
    // The elements on screen that lie past the window's edges or over one another (a script's
    // report; empty when none), for the visible controls and texts of the page.
    static std::string layoutFaults(HeadlessChromium& browser);
    // Whether a photograph's step waits until its picture is written, or goes on while the browser
    // encodes it (a picture that only a person looks at).
    enum class Picture { waitedFor, inPassing };
    // Photographs the page at rest (pictures loaded, animations settled: the layout a member sees) as
    // `shot`, prints where the picture went, and returns the page's layout faults but for the lines
    // that hold any of `passing` (what floats over the page wherever it stands).
    static std::string photographAtRest(HeadlessChromium& browser, const std::string& shot,
                                        const std::vector<std::string>& passing = {},
                                        Picture picture = Picture::waitedFor);
    // The identifier of the poster of the library row `row` whose text holds `title` (empty when the
    // row shows none).
    static std::string posterTitled(HeadlessChromium& browser, const std::string& row, const std::string& title);

    // The Emby server's answer for a picture of an item ("/Items/<id>/Images/<kind>"): a wide one
    // for backdrops, thumbs and the series' own artwork, a poster's otherwise. A suite that answers
    // some pictures its own way answers the others with it.
    static LoopbackResponse embyPicture(const FakeEmbyRequest& request);
    // The file every film and episode of the Emby server plays: an ffmpeg-made H.264/AAC clip of
    // `filmSeconds` at 640 × 360. A suite whose checks need a film of another make serves its own.
    virtual std::filesystem::path filmClip() const;

    ScratchDirectory scratch{"member-window"};
    // Where the app finds its portal; none: the fake portal itself (a suite puts a switch between).
    std::optional<std::string> portalOrigin;
    // The Emby server's address the member types at sign-in; none: the fake server's own.
    std::optional<std::string> embyAddress;
    // A switch in front of the fake Emby server, passing: the line a suite fails under the member.
    std::unique_ptr<NetworkSwitch> switchInFrontOfEmby() const;
    // How long the Emby server's films run (set before SetUp): a suite that must still be
    // downloading a film when its line fails serves longer ones than the others' 40 s.
    int filmSeconds = 40;
    // The device pixels a point of the browser's screen that browse() opens (0: the browser's own, 1):
    // a laptop's screen set to 125 % or 150 %.
    double deviceScale = 0;
    // The app's scene phase follows the pages' visibility (set before startApp), as the app's entry
    // wires it: no page in sight is the app in the background, which the players' grace window, the
    // background refresh and the views' tasks hear. Off, only the window's own phase follows them.
    bool applicationFollowsPages = false;
    // Whether the browsers browse() opens send a click's move and press together
    // (HeadlessChromium::clicksSentTogether; set before a browse()).
    bool clicksSentTogether = false;
    // Whether the browsers browse() opens draw scroll bars, as a member's desktop browser does (set
    // before a browse()): the suites that walk the screens with classic bars taking their room.
    ScrollBars scrollBars = ScrollBars::hidden;
    // Where every film to continue stands (seconds, set before SetUp); none: 12 to 17 s in. A suite
    // that opens them on a narrow line moves them nearer the start (10 s is the least the app keeps
    // on its shelf): the reader takes the bytes before the resume point first, at the line's pace.
    std::optional<int> resumeSeconds;
    std::optional<StraySettings> straySettings;
    std::shared_ptr<platform::Keychain> keychain;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<EmbyMediaLibraryCache> libraryCache;
    std::shared_ptr<ClientDiagnostics> diagnostics;
    FakePortal portal;
    std::unique_ptr<FakeChat> chat;
    FakeEmbyServer emby;
    std::shared_ptr<VarnuAppServices> services;
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::WindowHost> host;
    std::shared_ptr<void> media;
};

}  // namespace varnu::testing
