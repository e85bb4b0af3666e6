#pragma once
// A headless Chromium that tests drive as a person would: pages opened by URL (or given as
// markup), and real input through the DevTools Input domain — mouse events at a point, a finger's
// touches, key presses, typed text and input-method composition. Scripts only read the page (where an element
// is, what it shows); they never click elements or dispatch DOM events.
//
// The browser is Chromium's headless shell (/usr/bin/chromium-headless-shell) or the full browser
// (/usr/bin/chromium), both installed by scripts/deps.sh from scripts/packages.d/ui.txt, started
// with its own scratch profile and driven over its DevTools pipe (--remote-debugging-pipe: JSON
// messages ended by NUL on fds 3 and 4). Construction throws BrowserMissing with a clear message
// when the browser is not installed. One thread drives an instance; every command waits at most
// `commandTimeout` for its answer (a look of waitFor() up to what the wait has left).
#include <nlohmann/json_fwd.hpp>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace varnu::testing {

class ScratchDirectory;

class BrowserMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Point {
    double x = 0, y = 0;
};

// Which Chromium runs. The headless shell lays out, draws and runs pages as the browser does (the
// same engine, codecs and DevTools input) for about three fifths of the full browser's CPU time,
// and its viewport is the size asked for; but it has no window: every page it holds is visible and
// none has the focus. The full browser is what the member's window runs: tests of tabs (a page hidden
// behind another) and benchmarks of what the browser spends use it. Without the shell installed,
// the full browser stands in for it.
enum class ChromiumBuild { headlessShell, full };

// Whether the browser draws scroll bars. The tests' pages are drawn without them, so that a
// screenshot and a layout do not depend on the bars of the machine's browser; a member's browser
// draws classic bars, which a test of the page's own bars asks for.
enum class ScrollBars { hidden, drawn };

class HeadlessChromium {
public:
    // The viewport is `width` × `height` CSS pixels (the full browser takes the window's frame off
    // that, and makes it at least 500 wide).
    explicit HeadlessChromium(int width = 480, int height = 940, ChromiumBuild build = ChromiumBuild::headlessShell,
                              ScrollBars scrollBars = ScrollBars::hidden);
    // The same, its screen drawn at `deviceScale` device pixels a CSS pixel for every page, as a
    // laptop's screen set to 125 % or 150 % draws the member's browser (the browser's own switch,
    // --force-device-scale-factor: pages, pictures, canvases and screenshots in device pixels).
    HeadlessChromium(int width, int height, ChromiumBuild build, ScrollBars scrollBars, double deviceScale);
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // The browser executable of `build`, or none (VARNU_CHROMIUM, when set, names it for both).
    static std::optional<std::string> find(ChromiumBuild build = ChromiumBuild::headlessShell);
    // What a test reports when find() has nothing.
    static std::string missingMessage();

    // Opens `url` in a new page and attaches to it (loading goes on; wait for what it shows).
    void open(const std::string& url);
    // Opens a page that shows `html`.
    void show(const std::string& html);
    // The DevTools target that the page commands go to (open() or attach() chose it).
    const std::string& page() const { return target_; }
    // Opens `url` in another tab, which comes to the front (the page open() attached to is then
    // hidden: its document's visibility is "hidden"); commands still go to the attached page.
    // Returns the new tab's target. Only the full browser has tabs: the shell throws logic_error.
    std::string openTab(const std::string& url);
    // Brings the tab `target` (page() or one openTab() returned) to the front; the others are hidden.
    // The full browser only, as openTab().
    void bringToFront(const std::string& target);
    // Sends the page commands (evaluate, input) to the tab `target` from now on.
    void attach(const std::string& target);
    // The attached page's renderer crashes (as an out-of-memory kill takes it: no visibilitychange,
    // no unload); returns once the browser says the page crashed. Commands to it fail from then on.
    void crashPage();
    // The browser's audio service (its utility process of that sub-type) is killed, as a crash of
    // it takes the browser's sound output down under the pages that play; false when none runs.
    // Only this browser's own descendants are looked at.
    bool killAudioService();
    // The browser's audio service stands still while this lives (stopped, as a starved machine
    // holds it back), and goes on from where it stood once it ends; throws when none runs.
    struct AudioServiceHold {
        explicit AudioServiceHold(HeadlessChromium& browser);
        ~AudioServiceHold();
        AudioServiceHold(const AudioServiceHold&) = delete;
        AudioServiceHold& operator=(const AudioServiceHold&) = delete;
        const pid_t pid;
    };
    // Closes the attached page as a person closes its window (its visibility and unload go as in a
    // browser); returns once the browser has closed it. Attach to another page, or open one, next.
    void closePage();
    // Closes the page attached when it is made once its scope ends, however it ends (a browser kept
    // from walk to walk: each walk opens a page of its own, gone as the browser of a walk of its own
    // would go); what the close throws is dropped.
    struct PageClosedAtTheEnd {
        HeadlessChromium& browser;
        ~PageClosedAtTheEnd();
    };

    // Runs a script in the page (promises are awaited) and returns its value.
    nlohmann::json evaluate(const std::string& script);
    bool evaluateBool(const std::string& script);
    double evaluateNumber(const std::string& script);
    std::string evaluateString(const std::string& script);
    // Waits until `condition` (a script giving a Boolean) holds; false after `timeout`. A look the
    // page is slow to answer may take what the wait has left, when that is more than `commandTimeout`.
    bool waitFor(const std::string& condition, std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // The centre of the visible part of the first element matching the CSS selector (its box cut
    // by the viewport and by the ancestors that clip it), in viewport coordinates; none when
    // nothing matches or none of it is in view (scrolled away, clipped, or without a box).
    std::optional<Point> centre(const std::string& selector);
    // The same centre measured at once, without the two frames centre() waits for first: for a
    // caller that has just watched the element stand drawn in one place over frames of its own.
    std::optional<Point> centreNow(const std::string& selector);
    // The selector's centre; throws when it is missing.
    Point centreOf(const std::string& selector);

    // ---- real input
    void mouseMove(Point at);
    // Press and release of the left button at `at` (after moving there).
    void click(Point at);
    // Whether click() sends its move, press and release to the browser together and then waits for
    // their answers (the page hears them in that order, the press without a frame drawn after the
    // move), as a hand that moves and presses at once; one after another, each answered first, by
    // default: the move's answer waits for the page's next frame, most of a click's time.
    bool clicksSentTogether = false;
    // A click at centre(selector); throws when nothing of it is in view.
    Point click(const std::string& selector);
    // Two presses and releases of the left button at `at`, the second counted as a double click,
    // with the times a hand gives them (as a double tap's: each click lasts 50 ms, the second press
    // comes 100 ms after the first release), however late the browser hears them.
    void doubleClick(Point at);
    // Two clicks of the left button at `at`, each lasting 50 ms, the second pressed `apart` after the
    // first, with the click count the browser gives the second: 2 for a double click (the browser
    // counts a click within the system's double-click time, which may be slower than a page's own
    // interval), 1 for a click of its own. The events carry the hand's times as doubleClick's do,
    // and go to the browser together; with `between`, the second click's go once it has returned
    // (the page hears that click after what `between` waited for, with the time the hand gave it).
    void clickTwice(Point at, std::chrono::milliseconds apart, int secondClickCount,
                    const std::function<void()>& between = {});
    // Press at `from`, `steps` moves with the button held to `to`, release there.
    void drag(Point from, Point to, int steps = 8);
    // The parts of a drag, for a person who pauses between them: the left button pressed at `at`
    // (after moving there), a move with it held, its release.
    void mouseDown(Point at);
    void mouseMoveHeld(Point at);
    void mouseUp(Point at);
    // Press and release of the right button at `at`: the page's context menu opens there.
    void secondaryClick(Point at);
    // Wheel scrolling at `at` by (dx, dy) CSS pixels.
    void wheel(Point at, double dx, double dy);

    // ---- a finger on the screen, as on the phone (Input.dispatchTouchEvent). The page hears touch
    // events and pointer events of pointerType "touch"; the browser makes of them what a phone's
    // would: a tap clicks what lies under it, a drag scrolls what it began on (and then clicks
    // nothing). One finger at a time; the first touch makes the page a touch screen's
    // (navigator.maxTouchPoints, the touch events' handlers). The events carry the times a hand
    // would give them (a tap lasts 50 ms, the second of a double tap comes 100 ms after the first,
    // a swipe's moves 8 ms apart), counted on from the last one sent and never before the wall
    // clock: the browser reads a finger's speed from them, and a finger lifted at speed flings what
    // it dragged (a tap while a fling runs only stops it).
    // The finger put down at `at`, moved there while it stays down, lifted where it last was. A
    // finger put down outside the viewport throws logic_error: the browser sends its touches to the
    // page there but makes no click of them.
    void touchDown(Point at);
    void touchMove(Point at);
    void touchUp();
    // The finger lifted `held` after it was put down by the hand's own times, however long after
    // that the lift is sent: a lift that reaches the page late, as a loaded machine hands on a
    // hand's touches (the event carries the time the hand lifted, which may lie in the past).
    void touchUp(std::chrono::milliseconds held);
    // The browser taking the finger away before it lifted (the page hears touchcancel).
    void touchCancel();
    // A finger put down and lifted at once at `at`.
    void tap(Point at);
    // A tap at centre(selector); throws when nothing of it is in view.
    Point tap(const std::string& selector);
    // Two taps at `at` in quick succession (the second 100 ms after the first), sent to the browser
    // together so that the hand's pace holds on a loaded machine.
    void doubleTap(Point at);
    // A tap at `at` and the finger put down there again 100 ms after its lift, the three touches
    // sent together as doubleTap's are; the finger stays down (its lift is the caller's).
    void tapAndPressAgain(Point at);
    // The finger put down at `from`, moved in `steps` even moves to `to`, 8 ms apart but for the
    // last, which comes to rest there after a pause of 45 ms (it flings nothing), and lifted.
    void swipe(Point from, Point to, int steps = 10);
    // The finger held down at `at` until `held` (a script condition: the menu the press opens, the
    // gesture's effect) holds, then lifted; false when `held` never held within `limit` (the finger
    // is lifted all the same).
    bool longPress(Point at, const std::string& held, std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Text as a keyboard inserts it into the focused element (commits an open composition).
    void insertText(const std::string& text);
    // Marked text of an input method (composition in progress), caret at its end.
    void setComposition(const std::string& text);
    // One key press: "Backspace", "Delete", "Enter", "Tab", "Escape", "Home", "End", "PageUp",
    // "PageDown", an arrow ("ArrowLeft") or a character.
    void pressKey(const std::string& key);
    // The two halves of a press, for a key held down: its press, the repeats the keyboard sends
    // while it is held (`repeat`), its release.
    void keyDown(const std::string& key, bool repeat = false);
    void keyUp(const std::string& key);
    // Something dragged from outside the page (another window, the desktop) and dropped at `at`:
    // `mimeType` data ("text/uri-list" with a link, "text/plain") or, with `files`, those files.
    void dropFromOutside(Point at, const std::string& mimeType, const std::string& data,
                         const std::vector<std::filesystem::path>& files = {});
    // A person clicks the control under the selector's centre, which opens the file chooser, and
    // picks `file` there (the chooser is intercepted and answered through DevTools).
    void chooseFile(const std::string& selector, const std::filesystem::path& file);

    // The page as a PNG file.
    void screenshot(const std::filesystem::path& file);
    // The same for a picture only kept for a person to look at later: asked for now and written once
    // the browser hands it over, while the caller goes on reading the page. It is the page as the
    // browser draws it next: every command but a script's look (input, a new page, the browser's
    // close) waits until the pictures asked before it are written, though what the page's own server
    // sends it meanwhile (the next second of a countdown the test moved on) may be in the picture.
    void screenshotInPassing(const std::filesystem::path& file);
    // Returns once every picture asked for so is taken and written: before a script that changes
    // the page.
    void waitForScreenshots();

    // One key press with modifier keys held, as DevTools counts them: Alt 1, Ctrl 2, Meta 4,
    // Shift 8 (pressKey("Enter", 8) is Shift+Return).
    void pressKey(const std::string& key, int modifiers);
    // A key that the input method takes while it composes ("Enter" to commit, say): the page sees
    // it as the platform reports such keys (key code 229, no text of its own); what the input
    // method makes of it (insertText to commit) is the test's next step.
    void pressKeyForInputMethod(const std::string& key);
    // The person copied something elsewhere and presses Ctrl+V in the focused element: the
    // clipboard (the page allowed to use it) holds the file's bytes as `mimeType` ("image/png"), or
    // `text`, and the key pastes it as a person's paste does.
    void pasteFile(const std::filesystem::path& file, const std::string& mimeType);
    void pasteText(const std::string& text);
    // What a person's paste needs of the browser, and a page's read of the clipboard: the clipboard's
    // permissions and the page's focus.
    void allowClipboard();

    // Files the pages download go to `directory` (made when missing), under the names the pages
    // give them (Browser.setDownloadBehavior); a file being written carries ".crdownload" until it
    // is whole.
    void allowDownloads(const std::filesystem::path& directory);

    // What the page's console reported as errors since it was opened: failed loads (a missing
    // resource), uncaught exceptions and console.error calls.
    std::vector<std::string> consoleErrors();
    // Where the attached page's main frame went since it was opened, after its first document
    // (a link followed, a form sent, a script's navigation), and the pages or windows that opened
    // from it (a target, window.open, picture in picture): each as its URL; empty while the page
    // stayed the one it opened with.
    std::vector<std::string> navigations();
    std::vector<std::string> openedWindows();

    // The browser's process (its renderers, GPU and utility processes are its descendants), for
    // benchmarks that read what the browser spends.
    pid_t pid() const { return pid_; }
    // A DevTools command to the page's session (Profiler, Tracing, Performance: what benchmarks
    // read of the page; input goes through the methods above), answered with its result.
    nlohmann::json devtools(const std::string& method, const nlohmann::json& params);
    // The next event named `method` of a domain devtools() enabled (Fetch.requestPaused, say), also
    // one that came while a command waited for its answer; the events before it are passed over.
    nlohmann::json waitForEvent(const std::string& method);
    // Starts a trace of the given categories, handed back as a stream by endTrace().
    void startTrace(const std::vector<std::string>& categories);
    // Ends a trace started with startTrace (or devtools("Tracing.start", {..., "transferMode":
    // "ReturnAsStream"})) and returns what the browser recorded (the trace's JSON: its "traceEvents").
    nlohmann::json endTrace();

    std::chrono::milliseconds commandTimeout{30000};

private:
    // This browser's audio service (its utility process of that sub-type, among its own descendants), 0 for none.
    pid_t audioService() const;
    nlohmann::json command(const std::string& method, const nlohmann::json& params, bool inPage = true);
    // A command's two halves, for commands sent together: its message (the id it was sent with),
    // and the wait for its answer (also one that came while another's was waited for).
    int send(const std::string& method, const nlohmann::json& params, bool inPage = true);
    nlohmann::json answer(int id, const std::string& method, const nlohmann::json& params);
    // One touch event of the finger at `at` (none for an end or a cancel: no finger left), `after`
    // seconds after the one before it (and not before now).
    void touch(const char* type, std::optional<Point> at, double after = 0.016);
    void enableTouch();
    // A tap at `at` and a second press 100 ms after its lift, sent together; lifted 50 ms after
    // that when `lift` (doubleTap), else left down.
    void tapAgain(Point at, bool lift);
    // A press and release of `button` at `at` with `buttons` held while pressed, the
    // `clickCount`th click of a run.
    void pressAndRelease(Point at, const std::string& button, int buttons, int clickCount);
    // Control-V as the keyboard gives it, with the paste it commands.
    void pressPasteKeys();
    nlohmann::json next(const std::string& waitingFor);

    // Throws when the running browser has no tabs (`what`: the call that needs them).
    void needTabs(const char* what) const;

    std::map<int, std::filesystem::path> askedShots_;  // screenshotInPassing's commands and their files
    std::unique_ptr<ScratchDirectory> profile_;
    bool tabs_ = true;  // the running browser is the full one
    pid_t pid_ = -1;
    int toBrowser_ = -1, fromBrowser_ = -1;
    int lastId_ = 0;
    double touchTime_ = 0;                      // the last touch event's time, in seconds since 1970
    double touchDownTime_ = 0;                  // the time the finger was last put down
    std::optional<Point> finger_;               // where the finger is while it is down
    std::map<std::string, bool> touchScreens_;  // sessions whose page is a touch screen's
    std::string session_;
    std::string target_;
    std::map<std::string, std::string> sessions_;  // target -> its DevTools session
    std::string pending_;
    std::set<int> awaited_;             // commands sent and not yet answered
    // Their answers that came while another's was waited for (kept as read: a picture's is large).
    std::map<int, nlohmann::json> early_;
    std::vector<std::string> events_;   // event messages received while waiting for answers
    std::vector<std::string> consoleErrors_;
    std::vector<std::string> navigations_, openedWindows_;
    std::map<std::string, int> documents_;  // main-frame documents seen per session
    void noteConsole(const nlohmann::json& event);
};

}  // namespace varnu::testing
