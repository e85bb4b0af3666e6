#pragma once
// Serves one window as a page on http://127.0.0.1:<port> and sends what a person does there (taps,
// typing, toggles, picks, sliders, chosen files, the back button, dismissing a sheet, the keyboard, scrolling)
// back to the window's elements. The app fills the browser window's height (its width up to a
// phone's) and the page reports that size, which becomes the window's metrics.
//
// The first body a person sees is laid out for the page's own size. The page's markup holds the
// window's layout for the size the window knew (another page's, or the stand-in size before any page
// reported), marked with that size and hidden until the page's script sees that it is its own size.
// Otherwise the page reports its size and opens its update stream stating it (GET /events?size=W,H):
// the stream's first event waits until the window has laid out for that size (at most
// Options::firstLayoutWait), and that body shows. Later sizes (the window resized) follow as updates.
//
// The window has one size at a time, as the app's one window has (its size classes, its geometry
// readers, its lazy rows all follow it): the size of the page a person opened, resized or acted in
// last. A stream's first update, and any after the window's size changed, names the size the
// layout was made for; a page of another size shows that layout whole, its app area zoomed down to
// fit where the layout is larger, and takes presses on it. Once a person's first act there is done
// (a press once released, or once the tap its release makes has come; never while it is held: the
// layout does not change under a press), the host lays the window out for that page's size as it
// last reported it; the other pages then show that layout so. The same acts make a page the one the
// window's links open from (below). When the page whose size the window has (or whose links it
// opens) goes, the page opened last of those still open takes its place at once.
//
// The page (GET /) loads its script (/app.js, built into the app from npm packages) and opens an
// update stream (GET /events, server-sent events): the first event carries the whole body, later
// ones only operations on what changed since the page the stream last sent (insert, move or remove
// a keyed element, set a text or an attribute, morph an element whose unkeyed content changed; see
// private/Page.h), found by comparing the two pages' nodes keyed by the elements' keys. A render
// that changes nothing on the page sends nothing. Elements are named by short keys that stay while
// their identity lives (list rows by their ForEach ids); events name them so too. An element owned
// by the page (Node::ownedByPage) is never changed by an update. Events come back as POST /event in
// the order the page made them; each update tells the page up to which of its events the window had
// handled, so text the person typed since is never overwritten. Pictures are served by content hash
// (/img/<sha256>, immutable, cached by the browser; the host keeps those of the current render and a
// capped number of bytes more). A picture the app is still loading (AwaitedPicture.h) is given to
// the page as http://pictures.localhost:<port>/await/<id> (a host name of its own, so that requests
// held there never keep the page's events waiting for a connection): the request is held until the
// app has the picture or gives up on it (404), and its connection stays for the next picture; that
// address stays the picture's, also where a later render shows it as a plain picture.
// Every request must carry the per-run random token of the page URL,
// so another local page or process cannot read or drive the window. The page's one inline script
// (in its head, allowed by its digest in the page's script-src) keeps what embedded frames post
// until /app.js, at the end of the body, listens: a frame of the first body may speak before that.
//
// A local process cannot make the host unavailable: it serves through the loopback server core
// (Platform/Network/LoopbackHTTPServer.h), whose one loop thread reads every request without
// blocking, with a whole-request deadline and a header limit checked as bytes arrive; when every
// place for a pending request is taken, the oldest one is closed to admit the new connection, so the
// page's own requests are served while idle ones are held or dropped. Requests that carry the run
// token are answered on a few worker threads; the update and media streams are fed by the loop and
// kept apart from the places meant for requests (the newest streams stay), so open pages never
// crowd out a page's requests.
//
// While it serves, the host is the window's open-URL handler. A link the window opens (a press's
// action, or what the press started, such as a bot's link the portal answered with) goes with the
// next update of the page the person acted in last, and that page opens it in a browser window of
// its own, with no opener and no referrer; only a plain http(s) address opens (a script, a data
// document or a local file never).
//
// A copy to the general pasteboard (Platform/System/Pasteboard.h) goes the same way: with the next
// update of the page the person acted in last, which writes it to the browser's clipboard as that
// update comes (the clipboard API, else the copy command, both within the press's activation). When
// the browser refuses both, the page says so and the host notes it once; the app's pasteboard keeps
// the text either way, for the app's own reads.
//
// A page out of sight is the app in the background, as on the phone when another app comes to the
// front: each page reports when it is shown or hidden (the browser's visibilitychange), and the
// window's scene phase is background while no page that reported shows the app, active as soon as
// one does (a person may keep several pages open; hiding one of them while another shows the app
// changes nothing). A page whose update stream has ended with no other of its own open (its
// renderer crashed or was killed, which says nothing of its visibility) no longer shows the app.
//
// The device's light or dark appearance is the page's browser's (prefers-color-scheme): each page
// tells it as it loads, when it changes and when its update stream opens, and the window's system
// scheme is the one told last (the window draws it wherever the app does not choose its own). A
// page opening on a device of another scheme than the one the window follows shows the body made
// after the window took its device's (the stream's first, as for its size), never one of the other.
//
// The host stands in for the phone's system around the app as well. A notification of the centre
// it is given (Options::notifications) that the app's notification delegate presents with a banner
// shows as the system's banner at the top of every page, over the app and outside its screens (a
// layer of the page's own, as the phone's banner is no part of the app's views): the app's name,
// the notification's title, subtitle and body. It goes after Options::bannerDuration on
// Options::bannerClock, when it is swiped up, or when a newer one takes its place; a press on it
// answers the notification with the default action (UserNotificationCenter::respond), which the
// delegate hears, and the banner goes. A notification delivered while the app is in the background
// waits in the centre's delivered list, as in the phone's notification centre; when a page shows
// the app again, the newest of them still there shows as a banner, so that the member can open it.
// While the centre asks the member whether the app may send notifications, every page shows the
// system's question over the app, which takes no press until it is answered: "允许" or "不允许"
// answers it (UserNotificationCenter::answerAuthorization), in whichever page is pressed first.
// The app's link to the system's settings ("app-settings:") shows the system's settings page of the
// app over every page, with its notifications switch (UserNotificationCenter::setAuthorizationStatus);
// the app is in the background until the member goes back to it.
//
// Owned by the app entry (or a test) together with the window, which it must not outlive. Its
// server's threads read only snapshots taken after each render and queue events as jobs on the
// window's executor; start/stop/url are called on the window's executor.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/EnvironmentValues.h"

namespace platform {
class Clock;
class UserNotificationCenter;
}  // namespace platform

namespace platform::ui {

class Window;
class WindowMediaChannel;

class WindowHost {
public:
    // The largest file a page may hand a file importer or a pasted picture (POST /file, raw bytes):
    // 40 MiB, the largest photo the app takes. Only a request that carries the run token may send a
    // body beyond the 1 MiB of other requests.
    static constexpr std::size_t maximumFileBytes = 40u << 20;

    struct Options {
        std::uint16_t port = 0;   // 0: an ephemeral port
        std::string title = "Varnu";
        // A request must arrive whole (header and body) within this, and a client that takes
        // nothing of its response for this long is dropped.
        std::chrono::milliseconds requestDeadline{10000};
        // How long the update stream of a page that has shown nothing yet waits for the window's
        // layout for the size the page states (see above); then it starts with the layout there is.
        std::chrono::milliseconds firstLayoutWait{5000};
        // Connections still sending a request or taking a response; a new connection beyond this
        // closes the oldest of them.
        int maxPendingConnections = 64;
        // Update streams (open pages); a new one beyond this closes the oldest.
        int maxStreams = 8;
        // Bytes of pictures kept for /img beyond those the current render shows.
        std::size_t imageCacheBytes = 64u << 20;
        // Bytes of media messages a surface's page has not taken yet (WindowMediaChannel.h).
        std::size_t mediaChannelBytes = 16u << 20;
        // The kernel's send buffer of a media stream (small: the channel's bound is what counts).
        int mediaSocketBufferBytes = 512 * 1024;
        // Told on the window's executor when the pages' visibility moves the app between the
        // foreground and the background (see below); the host has set the window's phase already.
        // Addresses the page may embed with WebFrame (the page's frame-src): origins, or an origin
        // with a path that then must match exactly ("https://portal.example/lottery/create"; a query
        // or fragment is left out). Anything else, and the window's own origin, is never allowed.
        std::vector<std::string> frameSources{};
        std::function<void(ScenePhase)> onScenePhase{};  // {}: Options{.port = ...} leaves it out without a warning
        // Where the host's notes go (one line each: a copy the browser refused); {}: standard error.
        std::function<void(const std::string&)> log{};
        // The notification centre whose banners and question the pages show (see above); null: none
        // shows. It must outlive the host.
        platform::UserNotificationCenter* notifications = nullptr;
        // The clock a banner's time runs on (null: the system clock), and how long one shows.
        platform::Clock* bannerClock = nullptr;
        std::chrono::milliseconds bannerDuration{5000};
    };

    WindowHost(Window& window, Options options);
    ~WindowHost();   // stops serving
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Binds 127.0.0.1:port and starts serving. Throws std::system_error when the port is taken.
    void start();
    void stop();
    std::uint16_t port() const;
    const std::string& token() const;
    // "http://127.0.0.1:<port>/?token=<token>", the address to open.
    std::string url() const;
    // How many renders changed the page (renders that change nothing are not sent).
    std::uint64_t version() const;

    // The decoded-media channel of the surface `name` (letters, digits, '-' and '_'), made on first
    // use; the page opens it for an element carrying data-surface="<name>". Any thread.
    std::shared_ptr<WindowMediaChannel> mediaChannel(const std::string& name);

    // The port of the setting VARNU_WINDOW_PORT (a number 0-65535), 0 when unset or unusable.
    static std::uint16_t portFromEnvironment();

private:
    struct State;
    Window& window_;
    std::shared_ptr<State> state_;
};

}  // namespace platform::ui
