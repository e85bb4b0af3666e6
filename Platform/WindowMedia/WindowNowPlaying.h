#pragma once
// The now-playing centre and the remote command centre on the page's Media Session API.
//
// The page opens the media channel "now-playing" when it starts. What the centre publishes
// (title, artist, album, artwork; elapsed time, duration and rate; the playback state) goes to
// navigator.mediaSession as metadata, playback state and position state each time it changes and
// whenever a page opens the channel; the commands that are enabled and have handlers become the
// session's action handlers (play, pause, stop, seekto, seekforward, seekbackward). The browser's
// actions come back as reports and are sent to those commands on the main executor.
//
// Artwork reaches the page only as a data: image or a loopback http(s) address (what the page's
// policy lets it show); other addresses are left out. The bridge takes the change listener of
// every command of its command centre. Thread-safe.
#include <memory>
#include <string>

namespace platform::ui {
class WindowHost;
}

namespace platform {

class MPNowPlayingInfoCenter;
class MPRemoteCommandCenter;

class WindowNowPlaying {
public:
    inline static const std::string channelName = "now-playing";

    // `host` and both centres must outlive the bridge.
    static std::shared_ptr<WindowNowPlaying> make(ui::WindowHost& host, MPNowPlayingInfoCenter& center,
                                                  MPRemoteCommandCenter& commands);
    // The same for the centre of the process's active now-playing session (each player host
    // publishes through a session of its own), following it as sessions become active and end; the
    // default centre while none is. `host` and `commands` must outlive the bridge.
    static std::shared_ptr<WindowNowPlaying> makeFollowingActiveSession(ui::WindowHost& host,
                                                                        MPRemoteCommandCenter& commands);
    ~WindowNowPlaying();
    // Sends the centre's state to the page now (besides the automatic sends on change), e.g. for a
    // session that publishes automatically and whose elapsed time moved.
    void publish();

    struct Impl;

private:
    WindowNowPlaying() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
