#pragma once
// A person's moves at the app's window, shared by the suites that walk its screens: every move is
// real input (the mouse at a point, the wheel, typed text); scripts only read the page. Controls are
// named by the identifier the window gives them (its data-testid).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {
class ManualClock;
}

namespace varnu::testing {

class HeadlessChromium;

namespace page {

// The CSS selector and the script expression of the control named `identifier`.
std::string control(const std::string& identifier);
std::string element(const std::string& identifier);
// The script expression of the first element matching the CSS `selector` (null when none does).
std::string query(const std::string& selector);
// Conditions a step waits for.
std::string present(const std::string& identifier);
std::string absent(const std::string& identifier);
// The control is there and drawn: neither it nor what holds it is hidden (display:none).
std::string drawn(const std::string& identifier);
// The control's text holds `text` (false while the control is missing).
std::string shows(const std::string& identifier, const std::string& text);
// The control's text (empty while the control is missing).
std::string textOf(const std::string& identifier);
// Some text of the page holds `text`.
std::string pageShows(const std::string& text);
// The text field under the identifier (the element itself or the input inside it).
std::string field(const std::string& identifier);

// Waits for `condition`; when it never holds, throws with what the page shows (its controls, its
// console errors and a screenshot's path).
void see(HeadlessChromium& browser, const std::string& condition, const std::string& what,
         std::chrono::milliseconds limit = std::chrono::seconds(30));
// The same, and the failure tells the value of `report` too (a script expression, as JSON): the
// state of what the steps watch, such as the page's media channel.
void see(HeadlessChromium& browser, const std::string& condition, const std::string& what, const std::string& report,
         std::chrono::milliseconds limit = std::chrono::seconds(30));
// Waits for `condition` while the app's time moves: between looks of 100 ms, `clock` steps on by
// `step`, until the condition holds or `limit` of real time has passed (then it fails as see()
// does). For what the app does only when its injected clock moves (a request gate that polls on
// it, a timer): how many steps the app needs depends on how long its other work takes, which a
// busy machine stretches, so the limit is one of real time and not a count of steps.
void stepUntil(HeadlessChromium& browser, platform::ManualClock& clock, const std::string& condition,
               const std::string& what, std::chrono::milliseconds step = std::chrono::milliseconds(50),
               std::chrono::milliseconds limit = std::chrono::seconds(30));
// Turns the wheel over the scroll view holding the control until all of it is in view. A turn that
// scrolls nothing (one before the browser's first frame, or at the end of the content) is followed
// by a fresh look; a turn where nothing holding the control can scroll that way waits only for the
// page to draw it.
void reveal(HeadlessChromium& browser, const std::string& identifier);
// Turns the wheel down over the scroll view until the control stands in its sight (a lazy page
// builds only the rows near its view), then brings all of it into view.
void revealBelow(HeadlessChromium& browser, const std::string& scrollView, const std::string& identifier);
// Waits until the control is what a person sees at its place: in view, at rest, and not under a
// page that is still closing or another layer.
void inSight(HeadlessChromium& browser, const std::string& identifier);
// A click at the control's centre once it is in sight.
void tap(HeadlessChromium& browser, const std::string& identifier);
// The condition that the switch under the identifier reads `on` in the page and in the window's
// render: the box flips under the click at once, the render's "checked" attribute only once the
// app has taken the change.
std::string switchTaken(const std::string& identifier, bool on);
// The condition that the control is offered: there, and neither it nor what holds it greyed.
std::string offered(const std::string& identifier);
// A tap once the control is offered. The browser drops a press on a greyed control, and the app
// greys some until it has heard what the page already shows (a typed amount, say), which on a busy
// machine comes later: the person waits for the control to be offered, then presses.
void tapOffered(HeadlessChromium& browser, const std::string& identifier);
// Clicks, at its centre, the visible button that reads `text` (the system's own buttons of alerts
// and confirmation dialogs carry no identifier).
void tapText(HeadlessChromium& browser, const std::string& text);
// Presses a control of the player's chrome until `done` (a script condition) holds. The chrome
// hides itself a few seconds after the last movement over the picture: the person moves over the
// picture first (which brings the chrome and holds it up), and presses again when the chrome went
// just as the press came. Fails with `what` when `done` never holds.
void pressInPlayerChrome(HeadlessChromium& browser, const std::string& identifier, const std::string& done,
                         const std::string& what);
// Taps the field, waits for its focus, types `text` into it and waits until the field holds just it.
void typeInto(HeadlessChromium& browser, const std::string& identifier, const std::string& text);
// Esc for the browser's fullscreen the page asked for, as a person presses it: once the browser
// has entered it (before the page has asked, it has no fullscreen to leave and hands the key on to
// the nodes that take it: a player closes on Esc), then waits until the page has left it and
// `stays` (a script condition, such as the player still being there) holds.
void leaveFullscreen(HeadlessChromium& browser, const std::string& stays = "true");
// The browser made slow to answer the page's fullscreen requests, as a window that takes its time to
// fill the screen: from now on a request the page makes stays pending (the page has asked, the
// browser has not answered) until answerFullscreenRequests() hands it on. The browser then enters
// fullscreen or refuses it on its own rules: with `personPressedJustNow` the answer comes within
// the moments after a person's press (entered), without it only a press of the last seconds lets it
// enter (the window asking by itself with no press refuses).
void holdFullscreenRequests(HeadlessChromium& browser);
// The condition that the page's requests held so far number `count`.
std::string fullscreenRequestsHeld(int count);
void answerFullscreenRequests(HeadlessChromium& browser, bool personPressedJustNow);
// Waits for two frames of the page (a patch applied and drawn).
void settle(HeadlessChromium& browser);
// The browser's window made `width` × `height`, as a member resizes it or turns the phone: the page
// stays the same and hears the resize. Returns once the page has its new size and drew it (the app
// lays itself out for the size after that: a walk waits for what it looks for there).
void resizeWindow(HeadlessChromium& browser, int width, int height);
// Starts recording, on every frame the page draws from now on, where the scroll view `view` (a
// script expression, the element or null) stands along `axis` ("top" or "left": its scrollTop or
// scrollLeft), or that it is not drawn (not on the page, or under a hidden box). Made before the
// press that shows a list, it sees each frame the list is drawn in, from its first.
void recordScrollFrames(HeadlessChromium& browser, const std::string& view, const std::string& axis);
// The condition that the recording has seen the view drawn in `count` frames.
std::string scrollFramesDrawn(int count);
// Stops the recording and gives where the view stood in each frame since it first was drawn, a
// new entry each time it moved by more than a pixel (-1 for frames it was not drawn in).
std::vector<double> recordedScrollStands(HeadlessChromium& browser);
// The stands as text for a failure ("0 → 412.5", "not drawn" for -1).
std::string standsText(const std::vector<double>& stands);
// Waits until what a member sees has come to rest: every picture in view has loaded (or failed),
// no animation that ends is still running (a spinner's endless one is the look itself), and then
// two frames more.
void atRest(HeadlessChromium& browser);
// Waits until the page's root has not changed for half a second (a page that lays out again once
// it has reported its size), looking at most 40 times.
void unchanged(HeadlessChromium& browser);
// Saves a PNG of the page under the test's scratch folder ("screenshots"); returns its path.
std::filesystem::path screenshot(HeadlessChromium& browser, const std::string& name);
// The same for a picture kept only for a person to look at: written while the steps go on
// (HeadlessChromium::screenshotInPassing).
std::filesystem::path screenshotInPassing(HeadlessChromium& browser, const std::string& name);

}  // namespace page
}  // namespace varnu::testing
